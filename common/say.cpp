/*
 * Passes CP866 text to the console and builds the shared question and result lines on that, with
 * StopFlag and AutoYes deciding what is said.
 */
#include "common/say.h"

#include "common/run_state.h"
#include "platform/console.h"

void Say(std::string_view cp866) {
  ConsoleWrite(cp866);
}

void SayLine(std::string_view cp866) {
  ConsoleWrite(cp866);
  ConsoleWrite("\n");
}

void SayOutside(std::string_view cp866) {
  ConsoleWriteOutside(cp866);
}

void SetColor(uint8_t color) {
  SetTextColor(color);
}

bool AskYes(std::string_view promptCp866, bool honourAutoYes) {
  Say(promptCp866);
  // An honoured AutoYes reads no key, so LastKey keeps its earlier value.
  bool yes = honourAutoYes && AutoYes;
  if (!yes) {
    LastKey = ReadKey();
    if (LastKey != 0) SayOutside(std::string(1, static_cast<char>(LastKey)));
    yes = LastKey == 'Y' || LastKey == 'y';
  }
  SayLine();
  return yes;
}

void SayOutcome() {
  if (!StopFlag) {
    SetColor(ColorLightGreen);
    Say(" Успешно"_866);
  } else {
    Say(" безуспешно"_866);
  }
  Say(" завершена."_866);
}

void SayWriteDoneThenVerify(bool verify, void (*verifyJob)()) {
  SetColor(ColorLightGreen);
  SayLine(" Запись успешно завершена."_866);
  SetColor(ColorWhite);
  SayLine();
  if (!verify) {
    NoteChipLeft(ChipLeft::Settled);
    return;
  }
  // Noted before the job starts, so a signal during verification reports it; if the job sets
  // StopFlag, the note stays.
  NoteChipLeft(ChipLeft::WrittenUnverified);
  verifyJob();
  if (!StopFlag) NoteChipLeft(ChipLeft::Settled);
}
