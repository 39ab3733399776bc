// veltar's command-line parser against the shipped device database. The
// input is the command line, one argument per line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/run_state.h"
#include "common/text.h"
#include "tests/fuzz/fuzz_support.h"
#include "veltar/command_line.h"
#include "veltar/run_settings.h"

namespace {

bool IsSwitch(const std::string& upper) {
  static const char* const kSwitches[] = {"COM1", "COM2", "COM3", "COM4", "W",   "R",
                                          "V",    "WF",   "3.3",  "WOV",  "YES", "A2=1",
                                          "ON",   "OFF",  "OE",   "DCLK"};
  for (const char* name : kSwitches) {
    if (upper == name) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Initialise();
  fuzz::InstallShippedDatabase();
  fuzz::ResetRun();
  fuzz::FeedKeys({}, false);

  const std::vector<std::string> arguments = fuzz::ArgumentsByLine(data, size);
  veltar::ParseArguments(arguments);

  using namespace veltar;
  FUZZ_CHECK(RunMode <= ModeConfigBits);
  FUZZ_CHECK(Operation <= OpConfigWrite);
  FUZZ_CHECK(PortNumber <= 4);
  FUZZ_CHECK(A2Bit == 0 || A2Bit == 8);
  FUZZ_CHECK(PendingLevel <= 1 && OeLevel <= 1 && DclkLevel <= 1);
  // A database error counts once.
  FUZZ_CHECK(ExitStatus == 0 || ExitStatus == 128);
  // The file name is the last word as typed, and never a switch; the
  // configuration write takes none.
  if (!HexFileName.empty()) {
    FUZZ_CHECK(arguments.size() >= 2 && HexFileName == arguments.back());
    FUZZ_CHECK(!IsSwitch(UpperCase(HexFileName)));
    FUZZ_CHECK(Operation != OpConfigWrite);
  }
  if (Operation == OpConfigWrite && !StopFlag) FUZZ_CHECK(RunMode == ModeConfigBits);
  if (Operation != OpConfigWrite && !StopFlag && RunMode != ModeHelp) {
    FUZZ_CHECK(RunMode == ModeMemory);
  }
  // An entry that was taken is one the job can use: a page size to page by
  // and a memory the read file can address.
  if (!StopFlag && RunMode != ModeHelp) {
    FUZZ_CHECK(ChipRecord.PageSize > 0);
    FUZZ_CHECK(ChipRecord.MemorySize > 0 && ChipRecord.MemorySize <= LargestMemorySize);
  }
  return 0;
}
