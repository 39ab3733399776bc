#include "veltar/main_flow.h"

#include <string>

#include "common/command_line_habits.h"
#include "common/help_pager.h"
#include "common/run_state.h"
#include "common/say.h"
#include "link/detect.h"
#include "link/fault_summary.h"
#include "link/port_kind.h"
#include "link/serial_port.h"
#include "platform/console.h"
#include "platform/data_directory.h"
#include "platform/process.h"
#include "veltar/bus_exchange.h"
#include "veltar/command_line.h"
#include "veltar/config_bits.h"
#include "veltar/image_reader.h"
#include "veltar/read_to_hex.h"
#include "veltar/run_settings.h"
#include "veltar/write_verify.h"

namespace veltar {

namespace {

void RunMemoryJob() {
  OpenHexFile();
  // The file is loaded before programming mode, so a bad one ends the job with the chip untouched.
  if (StopFlag) return;
  EnterProgMode();
  if (!StopFlag) RunJobInProgMode();
  // Runs also when entering failed partway, since the box may already have taken some of the
  // commands.
  LeaveProgMode();
  FreeBlockList(BlockList);
}

void RunConfigJob() {
  EnterProgMode();
  if (!StopFlag) RunJobInProgMode();
  LeaveProgMode();
}

}  // namespace

void RunJobInProgMode() {
  if (RunMode == ModeConfigBits) {
    WriteConfigBits();
    return;
  }
  switch (Operation) {
    case OpWrite:
      WriteChip();
      break;
    case OpRead:
      ReadChipToHex();
      break;
    case OpVerify:
      VerifyChip();
      break;
    default:
      break;
  }
}

void VeltarMain() {
  ResetRunState();
  ResetLinkState();
  const std::string banner = " Управляющая программа \"Вельтаран\", версия 1.1, 01.2002."_866;
  if (VersionRequested()) {
    SayLine(banner);
    Halt(0);
  }
  if (ListRequested()) Halt(ListChips(platform::DataDirectory(), ChipKind::ConfigurationMemory));
  if (ListPortsRequested()) Halt(ListPorts());
  if (RefuseUnknownOption()) Halt(128);
  SetColor(ColorWhite);
  ClearScreen();
  SayLine(banner);
  SayLine(" ESC - прерывание работы."_866);
  DatabaseDir = platform::DataDirectory();
  if (ParamCount() >= 1) ParseCommandLine();
  if (RunMode == ModeHelp) {
    ShowHelp(DatabaseDir, "VELTAR.HLP");
  } else if (!StopFlag) {
    DetectProgrammer(PortNumber);
    if (!ProgrammerFound) {
      ExitStatus += 128;
    } else {
      if (RunMode == ModeMemory) RunMemoryJob();
      if (RunMode == ModeConfigBits) RunConfigJob();
      LinkClose(LinkPort.PortBase);
    }
  }
  ReportExchangeFaults();
  SayLine("\a");
  if (!AutoYes) {
    SayLine(" Нажмите клавишу!"_866);
    WaitForKey();
  }
  Halt(ExitStatus & 0xFF);
}

}  // namespace veltar
