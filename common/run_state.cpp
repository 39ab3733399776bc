/*
 * Defines the shared run flags, resets them, and turns a ChipLeft value into the note shown if a
 * signal ends the run.
 */
#include "common/run_state.h"

#include "platform/process.h"

uint16_t ExitStatus = 0;
bool StopFlag = false;
bool AutoYes = false;
uint8_t LastKey = 0;
bool ChipFault = false;
std::string DatabaseDir;

void ResetRunState() {
  ExitStatus = 0;
  StopFlag = false;
  AutoYes = false;
  LastKey = 0;
  ChipFault = false;
  DatabaseDir.clear();
  // The note is kept by the platform, not in these variables, so it has to be reset separately.
  NoteChipLeft(ChipLeft::Settled);
}

void NoteChipLeft(ChipLeft left) {
  switch (left) {
    case ChipLeft::Settled:
      platform::SetSignalEndNote("");
      break;
    case ChipLeft::MaybeErased:
      platform::SetSignalEndNote("the chip may have been erased");
      break;
    case ChipLeft::PartlyWritten:
      platform::SetSignalEndNote("the chip may be partly written");
      break;
    case ChipLeft::WrittenUnverified:
      platform::SetSignalEndNote("the chip was written but not verified");
      break;
  }
}
