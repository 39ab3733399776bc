#include "tarvik/main_flow.h"

#include <string>

#include "common/command_line_habits.h"
#include "common/help_pager.h"
#include "common/run_state.h"
#include "common/say.h"
#include "link/box_commands.h"
#include "link/detect.h"
#include "link/fault_summary.h"
#include "link/port_kind.h"
#include "link/serial_port.h"
#include "platform/console.h"
#include "platform/data_directory.h"
#include "platform/process.h"
#include "tarvik/bits_read.h"
#include "tarvik/bits_write.h"
#include "tarvik/command_line.h"
#include "tarvik/hex_reader.h"
#include "tarvik/memory_read.h"
#include "tarvik/memory_verify.h"
#include "tarvik/memory_write.h"
#include "tarvik/prog_mode.h"
#include "tarvik/run_settings.h"

namespace tarvik {

namespace {

constexpr uint16_t EraseWaitMs = 250;

void EraseJob() {
  EnterProgMode();
  // Asked even when the chip did not enter programming mode, but a chip that
  // did not is not erased, and a failed erase is not reported as done.
  const bool erase = AskYes(" Стирание... ( Y - да, любая клавиша - нет ). "_866);
  if (erase && !StopFlag) {
    // Noted before the command goes out: if the exchange fails, the chip stays recorded as
    // possibly erased, and Settled replaces that only when StopFlag is still clear after the wait.
    NoteChipLeft(ChipLeft::MaybeErased);
    SendChipErase();
    WaitMs(EraseWaitMs);
    if (!StopFlag) NoteChipLeft(ChipLeft::Settled);
  }
  SayLine(erase && !StopFlag ? " Завершено."_866 : std::string());
  LeaveProgMode();
}

void LinkTest() {
  SendCommand(BoxCommand::LinkTest, ReplyByte);
  if (StopFlag) {
    SayLine(" Нет ответа!"_866);
    ExitStatus += 128;
  } else {
    SayLine(" Готово."_866);
  }
}

// The image must fit the chosen memory both in size and in where its bytes lie.
bool ImageFits() {
  if (ImageSize > MemoryLimit) return false;
  for (const ImageBlock* block = BlockList; block != nullptr; block = block->Next) {
    // Sparse data can pass the size test and still lie too high: with a limit of 8192, a 32-byte
    // block at 8176 ends at 8208 and does not fit.
    if (block->Length != 0 && BlockStart(*block) + block->Length > MemoryLimit) return false;
  }
  return true;
}

void MemoryJob() {
  OpenHexFile();
  if (StopFlag) return;
  MemoryLimit = FlashMemory() ? ChipRecord.FlashSize : ChipRecord.EepromSize;

  // A read loads no file, so ImageSize is still 0, the chain is empty and this test passes.
  if (!ImageFits()) {
    // Counted before the question, so the exit code keeps the 2 even when the user goes on.
    ExitStatus += 2;
    SayLine();
    SayLine(" Объём данных больше объёма памяти."_866);
    if (!AskYes(" Продолжать? ( Y - да, любая клавиша - нет )."_866)) StopFlag = true;
  }

  if (!StopFlag) {
    EnterProgMode();
    if (!StopFlag) {
      switch (Operation) {
        case OpWrite:
          WriteMemory();
          break;
        case OpRead:
          ReadMemoryToHex();
          break;
        case OpVerify:
          VerifyMemory();
          break;
        default:
          break;
      }
    }
    // Runs also when EnterProgMode or the operation has set StopFlag.
    LeaveProgMode();
  }
  FreeBlockList(BlockList);
}

void BitJob() {
  EnterProgMode();
  if (!StopFlag) {
    switch (Operation) {
      case OpWrite:
        WriteLockBits();
        break;
      case OpRead:
        ReadLockFuseBits();
        break;
      case OpVerify:
        SendCommand(BoxCommand::Instruction3, 3, 0x38, 0xFF, 0x00, ReplyByte);
        SayLine(" Калибровочный байт: "_866 + std::to_string(ReplyByte));
        break;
      case OpFuseWrite:
        WriteFuseBits();
        break;
      default:
        break;
    }
  }
  LeaveProgMode();
}

void RunJob() {
  switch (RunMode) {
    case ModeErase:
      EraseJob();
      break;
    case ModeLinkTest:
      LinkTest();
      break;
    case ModeMemory:
      MemoryJob();
      break;
    case ModeBits:
      BitJob();
      break;
    default:
      break;
  }
}

void EndJob() {
  ReportExchangeFaults();
  if (!AutoYes) {
    SayLine(" Нажмите клавишу!"_866);
    WaitForKey();
  }
  LinkClose(LinkPort.PortBase);
}

}  // namespace

void TarvikMain() {
  ResetRunState();
  ResetLinkState();
  const std::string banner = " Управляющая программа \"Тарвик\", версия 1.79, 01.2002."_866;
  if (VersionRequested()) {
    SayLine(banner);
    Halt(0);
  }
  if (ListRequested()) Halt(ListChips(platform::DataDirectory(), ChipKind::Microcontroller));
  if (ListPortsRequested()) Halt(ListPorts());
  if (RefuseUnknownOption()) Halt(128);
  SetColor(ColorWhite);
  ClearScreen();
  SayLine(banner);
  SayLine(" ESC - прерывание работы."_866);
  DatabaseDir = platform::DataDirectory();

  if (ParamCount() >= 1) ParseCommandLine();
  if (RunMode == ModeHelp) {
    ShowHelp(DatabaseDir, "TARVIK.HLP");
  } else if (!StopFlag) {
    DetectProgrammer(PortNumber);
    if (ProgrammerFound) {
      RunJob();
      EndJob();
    } else {
      ExitStatus += 128;
    }
    if (FeatureCfg.IsOpen()) FeatureCfg.Close();
  }
  Halt(ExitStatus & 0xFF);
}

}  // namespace tarvik
