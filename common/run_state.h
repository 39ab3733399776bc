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
