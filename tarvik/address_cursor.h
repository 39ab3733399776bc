// The cursor that the memory operations share, and the "A" command that sends it.
#pragma once

#include <cstdint>

extern uint32_t BlockBase;
extern uint16_t BlockOffset;
extern uint32_t DoneCount;

void SetAddress();
