// The Intel HEX reader: the file becomes an address-ordered chain of blocks
// of at most 1024 bytes.
#pragma once

#include <cstdint>

#include "platform/dos_file.h"

struct ImageBlock {
  uint16_t RecordAddress = 0;
  uint32_t Base = 0;
  uint16_t Length = 0;
  uint8_t* Data = nullptr;
  ImageBlock* Next = nullptr;
};

extern ImageBlock* BlockList;
extern uint32_t ImageSize;
extern bool IgnoreChecksum;

inline uint32_t BlockStart(const ImageBlock& block) {
  return block.Base + block.RecordAddress;
}

void OpenHexFile();
void LoadHexFile(DosTextFile& file);
void FreeBlockList(ImageBlock*& list);
