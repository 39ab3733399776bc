// tarvik's command-line parser against the shipped device database. The
// input is the command line, one argument per line.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/run_state.h"
#include "tarvik/command_line.h"
#include "tarvik/run_settings.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kMaxArguments = 64;

void InstallDatabase() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::ifstream in(TARVIK_SOURCE_DIR "/data/FEATURE.CFG", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FUZZ_CHECK(!text.empty());
  fuzz::WriteScratchFile("FEATURE.CFG", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Initialise();
  InstallDatabase();
  fuzz::ResetRun();
  // The warning about SPIEN and RSTDIS reads a key even with YES: none come.
  fuzz::FeedKeys({}, false);

  std::vector<std::string> arguments;
  std::string word;
  for (std::size_t k = 0; k <= size && arguments.size() < kMaxArguments; ++k) {
    if (k == size || data[k] == '\n') {
      arguments.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[k]);
    }
  }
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
