#include "veltar/bus_exchange.h"

#include "common/run_state.h"
#include "common/say.h"
#include "link/box_commands.h"
#include "link/reply_wait.h"
#include "link/serial_port.h"
#include "veltar/run_settings.h"

namespace veltar {

uint8_t ReplyByte = 0;

namespace {

constexpr int RetryLimit = 15;

uint8_t WithArgument(uint8_t letter, uint8_t argument) {
  return SendCommand(letter, true, argument);
}

}  // namespace

uint8_t SendCommand(uint8_t letter, bool withArgument, uint8_t argument) {
  LinkSend(letter);
  if (withArgument) LinkSend(argument);
  if (!AwaitReply()) {
    ReportNoReply(letter);
  } else {
    ReplyByte = LinkReceive();
    // The end of a read and STOP answer CR as well: a reply stream out of
    // step (bytes that came unasked, taken for read data) shows there.
    const bool status =
        withArgument || letter == BoxCommand::BusReadEnd || letter == BoxCommand::BusStop;
    if (status) {
      if (ReplyByte == BoxReply::ChipFailed) ChipFault = true;
      if (ReplyByte != BoxReply::Done && ReplyByte != BoxReply::ChipFailed) {
        LinkFault = true;
        NoteUnexpectedReply(letter, ReplyByte);
      }
    }
  }
  if (LinkFault || ChipFault) StopFlag = true;
  return ReplyByte;
}

void SendClosing(uint8_t letter) {
  if (LinkFault) {
    StopFlag = true;
    return;
  }
  SendCommand(letter);
}

uint8_t BitReverse(uint8_t value) {
  uint8_t reversed = 0;
  for (int bit = 0; bit < 8; ++bit) {
    // For example, 0x1E (bits 1 to 4) becomes 0x78 (bits 6 to 3).
    if (value & (1 << bit)) reversed = static_cast<uint8_t>(reversed | (0x80 >> bit));
  }
  return reversed;
}

uint8_t ModeByte() {
  const bool config = Operation == OpConfigWrite;
  switch (ChipRecord.ChipFamily) {
    case 1:
      // Family 1 takes its OE level from this byte; families 2 and 3 get theirs as bytes written
      // by WriteConfigBits.
      return config ? (OeLevel != 0 ? 4 : 3) : 2;
    case 2:
    case 3:
      return config ? 2 : 1;
    default:
      // No family of ours: the argument left from "T".
      return ChipRecord.DeviceCode;
  }
}

void EnterProgMode() {
  Say("\r\n");
  Say(" Кристалл "_866);
  SayOutside(ChipName);
  SayLine();
  // Bytes the ring could not hold during detection broke the link already:
  // nothing goes to the chip.
  if (LinkFault) StopFlag = true;
  if (!StopFlag) WithArgument(BoxCommand::SelectDevice, ChipRecord.DeviceCode);
  if (!StopFlag) SendCommand(BoxCommand::LedOn);
  if (!StopFlag) WithArgument(BoxCommand::EnterProg, ModeByte());
  if (!StopFlag && Supply33) SendCommand(BoxCommand::Supply33);
  SayLine();
}

void LeaveProgMode() {
  // Sent without testing StopFlag, so a failed job still asks to leave programming mode.
  SendCommand(BoxCommand::LeaveProg);
  if (!StopFlag) SendCommand(BoxCommand::LedOff);
}

void SelectAddress(uint8_t busAddress, uint32_t address) {
  int tries = RetryLimit;
  do {
    // A refusal at any byte restarts the whole sequence with clean flags; after the last try
    // StopFlag stays set for the caller.
    ChipFault = false;
    StopFlag = false;
    WithArgument(BoxCommand::BusStart, busAddress);
    if (ChipRecord.ChipFamily > 1 && !StopFlag) {
      WithArgument(BoxCommand::BusByte, static_cast<uint8_t>(address >> 16));
    }
    if (!StopFlag) WithArgument(BoxCommand::BusByte, static_cast<uint8_t>(address >> 8));
    if (!StopFlag) WithArgument(BoxCommand::BusByte, static_cast<uint8_t>(address));
  } while (--tries != 0 && StopFlag && !LinkFault);
}

void SelectRead(uint8_t readAddress) {
  int tries = RetryLimit;
  do {
    ChipFault = false;
    StopFlag = false;
    WithArgument(BoxCommand::BusStart, readAddress);
  } while (--tries != 0 && StopFlag && !LinkFault);
}

ChipPlace PlaceOf(uint32_t imageAddress) {
  if (ChipRecord.ChipFamily == 3) {
    // For example, 0x28000 becomes 0x8000 at bus address 0xAE.
    if (imageAddress >= UpperBankStart) return {BusAddressHigh, imageAddress - UpperBankStart};
    return {BusAddressLow, imageAddress};
  }
  return {static_cast<uint8_t>(BusAddressLow + A2Bit), imageAddress};
}

}  // namespace veltar
