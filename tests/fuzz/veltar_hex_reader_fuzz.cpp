// veltar's Intel HEX reader's whole load, from an input that is the file:
// the zero-filled image of the whole chip and the records dropped into it.
//
// Input: two settings bytes (three with a small budget), the keys, the file.
//   byte 0, bit 0     small memory budget (byte 2 times 1 KB), else 64 MiB
//           bit 1     YES
//           bit 2     checksum errors ignored from the start
//           bits 4-7  number of keys that follow (answers to the checksum questions)
//   byte 1            the chip's memory size (kSizes)
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/hex_records.h"
#include "common/run_state.h"
#include "platform/memory_budget.h"
#include "tests/fuzz/fuzz_support.h"
#include "veltar/image_reader.h"
#include "veltar/run_settings.h"

namespace {

constexpr uint32_t kLargeBudget = uint32_t{64} << 20;

// The shipped chips' sizes, the largest the read file can address, and sizes
// that end inside a block or a 64 KB segment.
const int32_t kSizes[] = {8192,   16384,   32768, 65536,  131072,
                          262144, 0x50000, 1000,  0x8001, 0x10010};

// The image a plain file gives, worked out apart from the reader: zeros, and
// each data record's bytes from the extended base plus its address (a later
// record overwrites an earlier one); 02 and 04 set the base from their last
// two bytes. Only for files of well-formed records up to the end record;
// fitting tells whether every data byte lies inside the chip.
bool PlainFileImage(std::string_view text, std::vector<uint8_t>& image, bool& fitting) {
  uint32_t base = 0;
  fitting = true;
  fuzz::PlainRecord record;
  while (!text.empty()) {
    if (!fuzz::TakePlainRecord(text, record)) return false;
    const std::size_t count = record.data.size();
    const uint32_t start = base + record.address;
    switch (record.type) {
      case 0x00:
        if (start + count > image.size()) {
          fitting = false;
          return true;
        }
        for (std::size_t k = 0; k < count; ++k) image[start + k] = record.data[k];
        break;
      case 0x01:
        return true;
      case 0x02:
      case 0x04: {
        if (count < 2) return false;
        const auto value =
            static_cast<uint16_t>(record.data[count - 2] << 8 | record.data[count - 1]);
        base = ExtendedBaseOf(record.type, value);
        break;
      }
      default:
        break;  // no data
    }
  }
  return false;  // no end record
}

// The image is the whole chip from 0, in blocks of at most 0x8000 bytes
// that follow each other without a gap.
void CheckImageShape(uint32_t size) {
  uint32_t next = 0;
  for (const ImageBlock* block = veltar::BlockList; block != nullptr; block = block->Next) {
    FUZZ_CHECK(block->Data != nullptr);
    FUZZ_CHECK(block->Length > 0 && block->Length <= veltar::ImageBlockSize);
    FUZZ_CHECK(BlockStart(*block) == next);
    next += block->Length;
  }
  FUZZ_CHECK(next == size);
}

void CheckAgainstFile(std::string_view text, uint32_t size) {
  std::vector<uint8_t> image(size, 0x00);
  bool fitting = true;
  if (!PlainFileImage(text, image, fitting)) return;
  // Data beyond the chip is refused: nothing is written then.
  FUZZ_CHECK(fitting);
  uint32_t at = 0;
  for (const ImageBlock* block = veltar::BlockList; block != nullptr; block = block->Next) {
    for (uint16_t k = 0; k < block->Length; ++k) FUZZ_CHECK(block->Data[k] == image[at++]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Initialise();
  if (size < 3) return 0;
  fuzz::ResetRun();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const uint8_t settings = data[0];
  const bool small = settings & 0x01;
  const uint32_t budget = small ? uint32_t{data[2]} * 1024 : kLargeBudget;
  const auto chipSize = static_cast<uint32_t>(kSizes[data[1] % std::size(kSizes)]);
  input.remove_prefix(small ? 3 : 2);
  fuzz::TakeKeys(input, settings >> 4, false);

  AutoYes = settings & 0x02;
  IgnoreChecksum = settings & 0x04;
  veltar::Operation = veltar::OpWrite;
  veltar::ChipRecord = {0xC1, 1, static_cast<int32_t>(chipSize), 64};
  veltar::HexFileName = fuzz::WriteScratchFile("IN.HEX", input);
  SetMemoryBudget(budget);
  try {
    veltar::OpenHexFile();
  } catch (const fuzz::EndOfRun&) {
    // A fatal file error ends the run as it would end the program.
  }
  // A failed load leaves no image behind; a load that went through is the
  // whole chip, holding what the file gave.
  if (StopFlag) {
    FUZZ_CHECK(veltar::BlockList == nullptr);
  } else {
    CheckImageShape(chipSize);
    CheckAgainstFile(input, chipSize);
  }
  FUZZ_CHECK(ExitStatus <= 3 || ExitStatus == 128 || ExitStatus == 129);
  FreeBlockList(veltar::BlockList);
  FUZZ_CHECK(LargestFreeBlock() == budget);
  return 0;
}
