// veltar's Intel HEX reader: the file is dropped into a zero-filled image of
// the whole chip, in blocks of 0x8000 bytes.
#pragma once

#include <cstdint>

#include "platform/dos_file.h"

namespace veltar {

constexpr uint32_t ImageBlockSize = 0x8000;

// Loads HexFileName into BlockList (not for a read), or sets StopFlag.
void OpenHexFile();
// Builds the image of size bytes and reads records into it until the end
// record; releases the image on failure.
void LoadHexFile(DosTextFile& file, uint32_t size);

}  // namespace veltar
