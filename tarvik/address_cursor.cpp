#include "tarvik/address_cursor.h"

#include <sstream>
#include <string>

#include "link/box_commands.h"
#include "link/serial_port.h"
#include "tarvik/prog_mode.h"
#include "tarvik/run_settings.h"

namespace tarvik {

uint32_t BlockBase = 0;
uint16_t BlockOffset = 0;
uint32_t DoneCount = 0;

bool InMemory(uint32_t address) {
  return address < MemoryLimit;
}

bool CursorInMemory() {
  return InMemory(BlockBase + BlockOffset);
}

void SendAddressCommand(uint32_t boxAddress) {
  SendCommand(BoxCommand::SetAddress, 2, static_cast<uint8_t>(boxAddress >> 8),
              static_cast<uint8_t>(boxAddress), 0, ReplyByte);
}

void SetAddress() {
  uint32_t address = BlockBase + BlockOffset;
  // Word-organised flash is addressed by words in the box.
  if (FlashMemory() && ChipRecord.ProgramWordBits == 16) address /= 2;
  SendAddressCommand(address);
}

bool SplitAt2000Chip() {
  // By the entry the name found, word by word: a typed part of a name such as
  // "S53" is still that chip, while a longer name is not. Decided once per
  // entry, because the memory loops ask for every unit.
  static std::string decidedFor;
  static bool split = false;
  if (decidedFor != ChipLine) {
    decidedFor = ChipLine;
    split = false;
    std::istringstream words(ChipLine);
    std::string word;
    while (words >> word) split = split || word == "AT89S53" || word == "AT89LS53";
  }
  return split;
}

bool RequestUnit(uint32_t address, uint8_t& first) {
  const bool flash = FlashMemory();
  const bool dataCommand = !flash || (SplitAt2000Chip() && address >= 0x2000);
  LinkSend(dataCommand ? BoxCommand::ReadData : BoxCommand::ReadProgram);
  if (!AwaitReply()) {
    ReportNoReply(flash ? BoxCommand::ReadProgram : BoxCommand::ReadData);
    return false;
  }
  first = LinkReceive();
  return true;
}

bool ReceiveUnitByte(uint8_t& value) {
  if (!AwaitReply()) {
    ReportNoReply(BoxCommand::ReadProgram);
    return false;
  }
  value = LinkReceive();
  return true;
}

}  // namespace tarvik
