// The Intel HEX reader: the file becomes an address-ordered chain of blocks
// of at most 1024 bytes.
#pragma once

#include <cstdint>

#include "common/hex_records.h"
#include "common/image_block.h"
#include "platform/dos_file.h"

namespace tarvik {

extern ImageBlock* BlockList;
extern uint32_t ImageSize;

void OpenHexFile();
void LoadHexFile(DosTextFile& file);

}  // namespace tarvik
