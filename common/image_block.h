// A loaded Intel HEX image as a chain of blocks. Each program fills it its
// own way: tarvik with address-ordered runs, veltar with a zero-filled image
// of the whole chip.
#pragma once

#include <cstdint>

struct ImageBlock {
  uint16_t RecordAddress = 0;
  uint32_t Base = 0;
  uint16_t Length = 0;
  uint8_t* Data = nullptr;
  ImageBlock* Next = nullptr;
};

inline uint32_t BlockStart(const ImageBlock& block) {
  return block.Base + block.RecordAddress;
}

// A block record from the memory budget, or nullptr when the budget is short.
ImageBlock* NewImageBlock();
// Data for the block from the memory budget; false when the budget is short.
bool GiveBlockData(ImageBlock& block, uint16_t length);
// Releases every block and its data, first block first; list is empty after.
void FreeBlockList(ImageBlock*& list);
