// The Intel HEX reader's whole load, from an input that is the file.
//
// Input: one settings byte, then the keys, then the file.
//   bit 0     small memory budget (the next byte times 64 bytes), else 64 MiB
//   bit 1     YES
//   bit 2     checksum errors ignored from the start
//   bits 4-7  number of keys that follow (answers to the checksum questions)
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_state.h"
#include "platform/memory_budget.h"
#include "tarvik/hex_reader.h"
#include "tarvik/run_settings.h"
#include "tests/fuzz/fuzz_support.h"

using namespace tarvik;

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

// What a plain file says, read independently of the reader: the values given
// for each address by its data records; the other records carry no data, 02
// and 04 set the base from their last two bytes. Only for files of
// well-formed records whose data stays inside its 64 KB segment; false for
// any other file.
bool PlainFileImage(std::string_view text, std::map<uint32_t, std::vector<uint8_t>>& image,
                    uint32_t& dataBytes) {
  uint32_t base = 0;
  dataBytes = 0;
  fuzz::PlainRecord record;
  while (!text.empty()) {
    if (!fuzz::TakePlainRecord(text, record)) return false;
    const std::size_t count = record.data.size();
    const uint32_t address = record.address;
    switch (record.type) {
      case 0x00:
        if (address + count >= 0x10000) return false;
        for (std::size_t k = 0; k < count; ++k) {
          image[base + address + static_cast<uint32_t>(k)].push_back(record.data[k]);
        }
        dataBytes += static_cast<uint32_t>(count);
        break;
      case 0x01:
        return true;
      case 0x02:
      case 0x04: {
        if (count < 2) return false;
        const uint32_t value =
            static_cast<uint32_t>(record.data[count - 2] << 8 | record.data[count - 1]);
        base = record.type == 0x02 ? value * 16 : (value < 0x0100 ? value << 16 : value << 8);
        break;
      }
      default:
        break;  // no data
    }
  }
  return false;  // no end record
}

// A plain file loads to exactly its bytes: each byte of the chain is one the
// file gave for that address, none is lost, and the size counts every data byte.
void CheckAgainstFile(std::string_view text) {
  std::map<uint32_t, std::vector<uint8_t>> image;
  uint32_t dataBytes = 0;
  if (!PlainFileImage(text, image, dataBytes)) return;
  FUZZ_CHECK(ImageSize == dataBytes);
  bool eachOnce = true;
  for (const auto& entry : image) eachOnce = eachOnce && entry.second.size() == 1;
  std::size_t loaded = 0;
  for (const ImageBlock* block = BlockList; block != nullptr; block = block->Next) {
    for (uint16_t k = 0; k < block->Length; ++k) {
      auto given = image.find(BlockStart(*block) + k);
      FUZZ_CHECK(given != image.end());
      bool found = false;
      for (uint8_t value : given->second) found = found || value == block->Data[k];
      FUZZ_CHECK(found);
      ++loaded;
    }
  }
  if (eachOnce) FUZZ_CHECK(loaded == image.size());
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
  fuzz::TakeKeys(input, settings >> 4, false);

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
  if (!StopFlag) CheckAgainstFile(input);
  FreeBlockList(BlockList);
  // Every block and buffer went back to the budget.
  FUZZ_CHECK(LargestFreeBlock() == budget);
  return 0;
}
