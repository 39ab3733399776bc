// The Intel HEX reader.
#include "tarvik/hex_reader.h"

ImageBlock* BlockList = nullptr;
uint32_t ImageSize = 0;
bool IgnoreChecksum = false;

void OpenHexFile() {}

void LoadHexFile(DosTextFile& file) { (void)file; }

void FreeBlockList(ImageBlock*& list) { list = nullptr; }
