// Random sparse files written and verified, then read back, on every box
// model and every kind of memory: the chip must hold exactly the file's bytes
// and the read file must say so, whatever the starts, the reader's block cuts
// and the pages. The seeds are fixed; the fuzz target memory_round_trip runs
// the same property on inputs of its own.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/memory_run.h"
#include "tests/support/program_texts.h"
#include "tests/support/sparse_hex.h"

namespace {

using memory_run::BoxRun;
using memory_run::HasLine;

struct Target {
  const char* name;  // of the test
  const char* chip;
  const char* memory;
  const char* tag;  // of the box's state file
  uint32_t size;
};

// Pages of 64 bytes, words without pages, bytes (and "D" from 0x2000 on), EEPROM.
const Target kTargets[] = {
    {"PagedFlash", "ATMEGA8", "F", "flash", 8192},
    {"UnpagedFlash", "AT90S8515", "F", "flash", 8192},
    {"ByteWideFlash", "AT89S53", "F", "flash", 12288},
    {"Eeprom", "ATMEGA8", "E", "eeprom", 512},
};

const char* const kModels[] = {"tarvik", "tarvik-ff", "tarvik-latin", "avrbrd", "avrisp", "zipper"};

const uint32_t kSeeds[] = {1, 2, 3, 4};

// "" when the memories agree, else where they first differ.
std::string FirstDifference(const std::vector<uint8_t>& expected,
                            const std::vector<uint8_t>& found) {
  if (expected.size() != found.size()) return "sizes differ";
  for (std::size_t k = 0; k < expected.size(); ++k) {
    if (expected[k] != found[k]) {
      return "at " + std::to_string(k) + ": " + memory_run::HexByte(expected[k]) + " expected, " +
             memory_run::HexByte(found[k]) + " found";
    }
  }
  return "";
}

// One test for each memory, so that they run side by side.
class MemoryRoundTrip : public testing::TestWithParam<std::size_t> {};

TEST_P(MemoryRoundTrip, SparseFilesReachTheChipAndComeBack) {
  const std::size_t t = GetParam();
  const Target& target = kTargets[t];
  for (std::size_t m = 0; m < std::size(kModels); ++m) {
    const char* model = kModels[m];
    for (uint32_t seed : kSeeds) {
      SCOPED_TRACE(std::string("model ") + model + ", seed " + std::to_string(seed));
      // A file of its own for every memory and model.
      std::mt19937 random(static_cast<uint32_t>(seed * 100 + t * 10 + m));
      const sparse_hex::SparseFile file = sparse_hex::MakeSparseFile(
          [&](uint32_t bound) { return bound == 0 ? 0 : static_cast<uint32_t>(random() % bound); },
          target.size);
      const std::vector<uint8_t> expected = sparse_hex::WrittenMemory(file, target.size);
      BoxRun box(std::string("model=") + model + ",chip=" + target.chip);
      testing_support::WriteFile(box.Path("IN.HEX"), file.text);

      const memory_run::Result write =
          box.Run({target.chip, "W", target.memory, "YES", box.Path("IN.HEX")});
      EXPECT_EQ(write.exitCode, 0) << write.out;
      EXPECT_TRUE(HasLine(write.out, program_texts::WriteDone)) << write.out;
      EXPECT_TRUE(HasLine(write.out, program_texts::VerifyDone)) << write.out;
      EXPECT_EQ(FirstDifference(expected,
                                memory_run::StateMemory(box.StatePath(), target.tag, target.size)),
                "");

      const memory_run::Result read =
          box.Run({target.chip, "R", target.memory, "YES", box.Path("OUT.HEX")});
      EXPECT_EQ(read.exitCode, 0) << read.out;
      std::vector<uint8_t> readBack;
      EXPECT_TRUE(sparse_hex::ReadFileMemory(testing_support::ReadFile(box.Path("OUT.HEX")),
                                             target.size, readBack));
      EXPECT_EQ(FirstDifference(expected, readBack), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Memories, MemoryRoundTrip,
                         testing::Range(std::size_t{0}, std::size(kTargets)),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           return std::string(kTargets[info.param].name);
                         });

}  // namespace
