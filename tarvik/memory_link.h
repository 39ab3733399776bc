// What the write, the verification and the read share: the chips that are
// written and read differently above 0x2000.
#pragma once

#include <string>

#include "tarvik/run_settings.h"

// AT89S53 and AT89LS53 take their memory from 0x2000 on as data bytes.
inline bool SplitAt2000Chip() {
  return std::string("AT89S53 AT89LS53").find(ChipName) != std::string::npos;
}
