// tarvik's command-line parser against the shipped device database. The
// input is the command line, one argument per line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/run_state.h"
#include "tarvik/command_line.h"
#include "tarvik/run_settings.h"
#include "tests/fuzz/fuzz_support.h"

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Initialise();
  fuzz::InstallShippedDatabase();
  fuzz::ResetRun();
  // The warning about SPIEN and RSTDIS reads a key even with YES: none come.
  fuzz::FeedKeys({}, false);

  const std::vector<std::string> arguments = fuzz::ArgumentsByLine(data, size);
  ParseArguments(arguments);

  FUZZ_CHECK(RunMode <= ModeErase);
  FUZZ_CHECK(Operation <= OpFuseWrite);
  FUZZ_CHECK(PortNumber <= 4);
  FUZZ_CHECK(MemoryKind.empty() || MemoryKind == "FLASH" || MemoryKind == "EEPROM");
  // The file name is the word after F or E, nothing else.
  if (MemoryKind.empty()) FUZZ_CHECK(HexFileName.empty());
  // Help and the link test read no database.
  if (RunMode == ModeHelp || RunMode == ModeLinkTest) FUZZ_CHECK(!FeatureCfg.IsOpen());
  // A database error counts once however many words hit it.
  FUZZ_CHECK(ExitStatus == 0 || ExitStatus == 128);
  if (!StopFlag && RunMode != ModeHelp && RunMode != ModeLinkTest) {
    FUZZ_CHECK(FeatureCfg.IsOpen());
  }
  return 0;
}
