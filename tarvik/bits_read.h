// The report of the chip's fuse and lock bits, one line per bit, the fuse
// bits named by the bit list of the chip's entry in FEATURE.CFG.
#pragma once

#include <cstdint>

namespace tarvik {

void ReadLockFuseBits();
// The rest of a bit's line: its state in ReplyByte under mask.
void PrintBitState(uint8_t mask);

}  // namespace tarvik
