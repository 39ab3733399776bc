#include "veltar/main_flow.h"

#include "common/fault_summary.h"
#include "common/help_pager.h"
#include "common/run_state.h"
#include "common/say.h"
#include "common/text.h"
#include "platform/console.h"
#include "platform/process.h"

namespace veltar {

namespace {
enum VeltarRunMode : uint8_t { ModeHelp = 0, ModeMemory = 1, ModeConfigBits = 2 };
uint8_t RunMode = ModeHelp;
}  // namespace

void VeltarMain() {
  SetColor(ColorWhite);
  ClearScreen();
  SayLine(" Управляющая программа \"Вельтаран\", версия 1.1, 01.2002."_866);
  SayLine(" ESC - прерывание работы."_866);
  DatabaseDir = GetEnv("TARVIKDIR");
  if (ParamCount() >= 1 && UpperCase(ParamStr(1)) != "?" && !ParamStr(1).empty()) {
    RunMode = ModeMemory;
  }
  if (RunMode == ModeHelp) {
    ShowHelp(DatabaseDir, "VELTAR.HLP");
  } else {
    // The memory operations of this program are not part of this build yet.
    SetColor(ColorLightRed);
    SayLine(" Операции с конфигурационной памятью в этой версии ещё не реализованы."_866);
    SetColor(ColorWhite);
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
