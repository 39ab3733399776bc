#include "tarvik/bits_write.h"

#include "common/run_state.h"
#include "common/say.h"
#include "link/box_commands.h"
#include "link/detect.h"
#include "platform/console.h"
#include "tarvik/prog_mode.h"
#include "tarvik/run_settings.h"

namespace tarvik {

namespace {

void Instruction4(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) {
  ReplyByte = b4;
  SendCommand(BoxCommand::Instruction4, 4, b1, b2, b3, ReplyByte);
}

// A write that was not done is a failure a script can see, not only a red
// line: 16 is added for it. Nothing went to the chip.
void CountWriteNotDone() {
  StopFlag = true;
  ExitStatus += 16;
  NoteChipLeft(ChipLeft::Settled);
}

// A four-byte instruction that this box does not pass on to the chip. The
// lock bits of the chips with boot lock bits are refused here too: the other
// boxes' "l" puts its byte where each firmware likes, not where these chips
// read it.
void RefuseOnThisProgrammer() {
  CountWriteNotDone();
  SetColor(ColorLightRed);
  Say(" На данном программаторе недоступна, и"_866);
}

}  // namespace

void WriteLockBits() {
  if (LockByte == 0xFF) return;
  NoteChipLeft(ChipLeft::PartlyWritten);
  ReplyByte = 0xFF;
  SayLine(" Запись битов защиты..."_866);
  if (SixLockBitChip()) {
    if (ProgrammerModel().FourByteInstructions) {
      Instruction4(0xAC, 0xFF, 0xFF, LockByte);
    } else {
      RefuseOnThisProgrammer();
    }
  } else if (!ProgrammerModel().LockByInstruction) {
    SendCommand(BoxCommand::WriteLock, 1, LockByte, 0, 0, ReplyByte);
  } else if (ChipRecord.ProgramWordBits == 8) {
    Instruction4(0xAC, 0x00, LockByte, 0xFF);
  } else {
    Instruction4(0xAC, LockByte, 0xFF, 0xFF);
  }
  if (!StopFlag) NoteChipLeft(ChipLeft::Settled);
  SayOutcome();
  SayLine();
  SetColor(ColorWhite);
}

void WriteFuseBits() {
  NoteChipLeft(ChipLeft::PartlyWritten);
  SayLine(" Запись битов конфигурации..."_866);
  switch (ChipRecord.FuseClass) {
    case 1:
      CountWriteNotDone();
      SetColor(ColorLightRed);
      SayLine(" У данного кристалла невозможна, и"_866);
      SetColor(ColorWhite);
      break;
    case 2:
    case 3:
      // These chips take their fuse bits in the instruction's second byte,
      // 101x xxxx: bits 7 and 5 set, bit 6 clear. SPIEN (bit 5) cannot be
      // written serially here, and at 0 the byte would be a chip erase.
      FuseLowByte = static_cast<uint8_t>((FuseLowByte & 0xBF) | 0xA0);
      if (ProgrammerModel().FourByteInstructions) {
        Instruction4(0xAC, FuseLowByte, 0xFF, 0xFF);
      } else {
        ReplyByte = 0xFF;
        SendCommand(BoxCommand::Instruction3, 3, 0xAC, FuseLowByte, 0xFF, ReplyByte);
      }
      break;
    case 4:
      if (ProgrammerModel().FourByteInstructions) {
        Instruction4(0xAC, 0xBF, 0xFF, FuseLowByte);
      } else {
        RefuseOnThisProgrammer();
      }
      break;
    case 5:
      if (ProgrammerModel().FourByteInstructions) {
        Instruction4(0xAC, 0xA0, 0xFF, FuseLowByte);
        // No fuse byte goes to a chip once an exchange has failed.
        if (!StopFlag) Instruction4(0xAC, 0xA8, 0xFF, FuseHighByte);
      } else {
        RefuseOnThisProgrammer();
      }
      break;
    default:
      break;
  }
  if (!StopFlag) NoteChipLeft(ChipLeft::Settled);
  SayOutcome();
  Say("\n\r");
  SayLine();
  SetColor(ColorWhite);
  SayLine(" Что-бы изменения дали эффект необходимо выключить/включить"_866);
  SayLine(" питание программирумого контроллера."_866);
}

}  // namespace tarvik
