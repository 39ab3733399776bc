// The memory read into an Intel HEX file.
#include "tarvik/memory_read.h"

void ReadMemoryToHex() {}
