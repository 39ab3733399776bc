// The cursor that the memory operations share, the "A" command that sends it,
// and the reading of one unit at the box's address.
#pragma once

#include <cstdint>

#include "common/image_block.h"

namespace tarvik {

extern uint32_t BlockBase;
extern uint16_t BlockOffset;
extern uint32_t DoneCount;

// Data at or beyond the end of the chosen memory is never sent or compared:
// the box's address would wrap onto the start of the memory. The blocks are
// in address order, so the first block that lies beyond ends the job.
bool InMemory(uint32_t address);
// Inline, so that a caller's analysis sees that a null block is not in memory.
inline bool BlockInMemory(const ImageBlock* block) {
  return block != nullptr && InMemory(BlockStart(*block));
}
bool CursorInMemory();

// The box's address for the cursor: word addresses for word-organised flash.
void SetAddress();
// "A" with the address as the box counts it (words or bytes).
void SendAddressCommand(uint32_t boxAddress);

// AT89S53 and AT89LS53 take their memory from 0x2000 on as data bytes.
bool SplitAt2000Chip();
// Asks the box for the unit at address of the memory job's memory ("R", or
// "d" for EEPROM and the upper part of the chips above) and takes its first
// byte. A missing reply is reported under the job's letter: false.
bool RequestUnit(uint32_t address, uint8_t& first);
// The next byte of a unit (the low byte of a word); a missing one is reported.
bool ReceiveUnitByte(uint8_t& value);

}  // namespace tarvik
