// The Intel HEX reader's whole load, from an input that is the file.
//
// Input: one settings byte, then the keys, then the file.
//   bit 0     small memory budget (the next byte times 64 bytes), else 64 MiB
//   bit 1     YES
//   bit 2     checksum errors ignored from the start
//   bits 4-7  number of keys that follow (answers to the checksum questions)
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/run_state.h"
#include "platform/memory_budget.h"
#include "tarvik/hex_reader.h"
#include "tarvik/run_state.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kLargeBudget = uint32_t{64} << 20;

// The chain the write and the verification walk: address-ordered, no byte
// twice, blocks of at most 1024 bytes, never more data than the file had.
void CheckChain() {
  uint32_t total = 0;
  const ImageBlock* previous = nullptr;
  for (const ImageBlock* block = BlockList; block != nullptr; block = block->Next) {
    FUZZ_CHECK(block->Length <= 1024);
    FUZZ_CHECK((block->Length == 0) == (block->Data == nullptr));
    if (previous != nullptr) {
      FUZZ_CHECK(BlockStart(*previous) + previous->Length <= BlockStart(*block));
    }
    total += block->Length;
    previous = block;
  }
  FUZZ_CHECK(total <= ImageSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Initialise();
  if (size < 2) return 0;
  fuzz::ResetRun();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const uint8_t settings = data[0];
  const bool small = settings & 0x01;
  const uint32_t budget = small ? uint32_t{data[1]} * 64 : kLargeBudget;
  input.remove_prefix(small ? 2 : 1);
  const std::size_t keyCount = std::min<std::size_t>(settings >> 4, input.size());
  fuzz::FeedKeys(input.substr(0, keyCount), false);
  input.remove_prefix(keyCount);

  AutoYes = settings & 0x02;
  IgnoreChecksum = settings & 0x04;
  Operation = OpWrite;
  HexFileName = fuzz::WriteScratchFile("IN.HEX", input);
  SetMemoryBudget(budget);
  try {
    OpenHexFile();
  } catch (const fuzz::EndOfRun&) {
    // A fatal file error ends the run as it would end the program.
  }
  // A failed load leaves no image behind.
  if (StopFlag) FUZZ_CHECK(BlockList == nullptr);
  FUZZ_CHECK(ExitStatus == 0 || ExitStatus == 1 || ExitStatus == 128 || ExitStatus == 129);
  CheckChain();
  FreeBlockList(BlockList);
  // Every block and buffer went back to the budget.
  FUZZ_CHECK(LargestFreeBlock() == budget);
  return 0;
}
