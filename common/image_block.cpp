/*
 * Allocates and frees the blocks of an image within the memory budget, asking LargestFreeBlock
 * before each GetMemory.
 */
#include "common/image_block.h"

#include <new>

#include "platform/memory_budget.h"

ImageBlock* NewImageBlock() {
  if (LargestFreeBlock() < sizeof(ImageBlock)) return nullptr;
  return new (GetMemory(sizeof(ImageBlock))) ImageBlock{};
}

bool GiveBlockData(ImageBlock& block, uint16_t length) {
  if (LargestFreeBlock() < length) return false;
  block.Data = static_cast<uint8_t*>(GetMemory(length));
  block.Length = length;
  return true;
}

void FreeBlockList(ImageBlock*& list) {
  while (list != nullptr) {
    ImageBlock* next = list->Next;
    // Returned with the length it was taken with, so Length must not change once GiveBlockData has
    // set it.
    if (list->Data != nullptr) FreeMemory(list->Data, list->Length);
    list->~ImageBlock();
    FreeMemory(list, sizeof(ImageBlock));
    list = next;
  }
}
