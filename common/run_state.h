// The run-wide state that both programs share: failure travels by these
// flags, not by return values.
#pragma once

#include <cstdint>
#include <string>

extern uint16_t ExitStatus;      // sum of failure values; the exit code is its low byte
extern bool StopFlag;            // a step failed or was declined: later steps do nothing
extern bool AutoYes;             // switch YES
extern uint8_t LastKey;          // the key read last; ESC ends a wait
extern bool ChipFault;           // the chip refused (reply ESC)
extern std::string DatabaseDir;  // TARVIKDIR, used as a prefix as it stands

// Every flag above back as a run starts, and nothing noted as left on the
// chip: the programs' start, and the tests and fuzz targets between runs.
void ResetRunState();

// What the chip is left as if a signal ended the run now, for the stderr
// line of that end. Set as a job starts to change the chip and as each of
// its steps is done.
enum class ChipLeft {
  Settled,            // nothing that changes it is under way or was stopped
  MaybeErased,        // an erase was sent
  PartlyWritten,      // a write is under way or stopped
  WrittenUnverified,  // the write is complete, its verification is not
};
void NoteChipLeft(ChipLeft left);
