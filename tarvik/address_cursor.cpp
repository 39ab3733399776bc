#include "tarvik/address_cursor.h"

#include "link/box_commands.h"
#include "tarvik/prog_mode.h"
#include "tarvik/run_settings.h"

uint32_t BlockBase = 0;
uint16_t BlockOffset = 0;
uint32_t DoneCount = 0;

void SetAddress() {
  uint32_t address = BlockBase + BlockOffset;
  // Word-organised flash is addressed by words in the box.
  if (FlashMemory() && ChipRecord.ProgramWordBits == 16) address /= 2;
  SendCommand(BoxCommand::SetAddress, 2, static_cast<uint8_t>(address >> 8),
              static_cast<uint8_t>(address), 0, ReplyByte);
}
