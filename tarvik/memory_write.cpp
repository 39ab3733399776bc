// The memory write.
#include "tarvik/memory_write.h"

void WriteMemory() {}

void FlushPage() {}
