// veltar's FEATURE.CFG lookups on a database from the input: the entry found
// by the chip's name, its four value lines, the closest names of a chip that
// is not there; an entry that was taken builds the chip's image.
//
// Input: one line of blank-separated arguments (chip name first), then the
// database.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_state.h"
#include "platform/memory_budget.h"
#include "tests/fuzz/fuzz_support.h"
#include "veltar/command_line.h"
#include "veltar/image_reader.h"
#include "veltar/run_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Initialise();
  if (size < 1) return 0;
  fuzz::ResetRun();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> arguments = fuzz::TakeWordLine(input);
  fuzz::WriteScratchFile("FEATURE.CFG", input);
  fuzz::FeedKeys({}, false);

  using namespace veltar;
  ParseArguments(arguments);
  FUZZ_CHECK(ExitStatus == 0 || ExitStatus == 128);
  if (StopFlag || RunMode == ModeHelp) return 0;
  FUZZ_CHECK(ChipRecord.PageSize > 0);
  FUZZ_CHECK(ChipRecord.MemorySize > 0 && ChipRecord.MemorySize <= LargestMemorySize);

  // The entry's size builds the zero-filled image of the whole chip.
  if (RunMode == ModeMemory && Operation != OpRead) {
    HexFileName = fuzz::WriteScratchFile("IN.HEX", ":00000001FF\r\n");
    SetMemoryBudget(uint32_t{64} << 20);
    OpenHexFile();
    FUZZ_CHECK(!StopFlag && ExitStatus == 0);
    uint32_t total = 0;
    for (const ImageBlock* block = BlockList; block != nullptr; block = block->Next) {
      for (uint16_t k = 0; k < block->Length; ++k) FUZZ_CHECK(block->Data[k] == 0);
      total += block->Length;
    }
    FUZZ_CHECK(total == static_cast<uint32_t>(ChipRecord.MemorySize));
    FreeBlockList(BlockList);
  }
  return 0;
}
