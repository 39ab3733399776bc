// veltar's HEX reader in-process: the zero-filled image of the whole chip
// and where each record's bytes land in it.
#include "veltar/image_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/hex_records.h"
#include "common/run_state.h"
#include "platform/console.h"
#include "platform/memory_budget.h"
#include "tests/support/hex_fixtures.h"
#include "tests/support/run_program.h"
#include "veltar/run_settings.h"

namespace {

using hex_fixtures::EndRecord;
using hex_fixtures::Record;

// Feeds HEX text to veltar's loader and checks the list of memory blocks it builds. Load writes
// the lines to a temporary file, runs LoadHexFile under a captured console and copies the blocks,
// flags and messages into one result, so that a test can compare the image as one run of bytes.
// The block list is a global that stays allocated after Load. TearDown frees it and checks that
// the memory budget is back at its starting value.
struct Loaded {
  std::vector<uint8_t> image;                         // the blocks' bytes in order
  std::vector<std::pair<uint32_t, uint16_t>> blocks;  // start, length
  uint16_t exitStatus;
  bool stopFlag;
  std::string console;
};

class ImageReader : public testing::Test {
 protected:
  void SetUp() override {
    directory_ = testing_support::MakeTempDir();
    ResetRunState();
    // Set after the reset. The checksum case below relies on AutoYes being on while IgnoreChecksum
    // is off.
    AutoYes = true;
    IgnoreChecksum = false;
    budgetBefore_ = LargestFreeBlock();
  }
  void TearDown() override {
    FreeBlockList(veltar::BlockList);
    // Only the last list is freed here, although some tests load several times. The budget
    // therefore matches only if the loader gives back the earlier images itself.
    EXPECT_EQ(LargestFreeBlock(), budgetBefore_);
    AutoYes = false;
  }

  Loaded Load(const std::vector<std::string>& lines, uint32_t size) {
    // Some tests call Load repeatedly, and a stop or status from one file must not show up in the
    // next result.
    StopFlag = false;
    ExitStatus = 0;
    const std::string path = directory_ + "/IN.HEX";
    testing_support::WriteFile(path, hex_fixtures::Text(lines));
    DosTextFile file;
    // The ASSERT macros need a function returning void, so a failed open is recorded here but does
    // not end the test.
    EXPECT_TRUE(file.OpenForReading(path));
    testing::internal::CaptureStdout();
    veltar::LoadHexFile(file, size);
    // Has to come before the capture is read in the next statement, or buffered messages would be
    // lost.
    platform::FlushConsole();
    Loaded result{{}, {}, ExitStatus, StopFlag, testing::internal::GetCapturedStdout()};
    file.Close();
    for (const ImageBlock* block = veltar::BlockList; block != nullptr; block = block->Next) {
      result.blocks.emplace_back(BlockStart(*block), block->Length);
      // The bytes are copied, so the result stays valid when a later load or TearDown frees the
      // blocks.
      result.image.insert(result.image.end(), block->Data, block->Data + block->Length);
    }
    return result;
  }

  std::string directory_;
  uint32_t budgetBefore_ = 0;
};

TEST_F(ImageReader, BlocksOf0x8000CoverTheChipAndTheLastIsCutToItsSize) {
  using Blocks = std::vector<std::pair<uint32_t, uint16_t>>;
  EXPECT_EQ(Load({EndRecord}, 8192).blocks, (Blocks{{0, 8192}}));
  // 0x9000 is one full block of 0x8000 and a remainder of 0x1000.
  EXPECT_EQ(Load({EndRecord}, 0x9000).blocks, (Blocks{{0, 0x8000}, {0x8000, 0x1000}}));
  const Loaded large = Load({EndRecord}, 0x40000);
  // Stops the test on a wrong count, since the loop below indexes eight blocks.
  ASSERT_EQ(large.blocks.size(), 8u);
  for (uint32_t k = 0; k < 8; ++k)
    EXPECT_EQ(large.blocks[k], std::make_pair(k * 0x8000, uint16_t{0x8000}));
  EXPECT_EQ(large.image, std::vector<uint8_t>(0x40000, 0x00));
}

TEST_F(ImageReader, RecordsLandAtTheirAddressesInAZeroFilledImage) {
  // The record at 0x7FFE has four bytes: two fill the end of the first block and two open the
  // second at 0x8000. The record after the end record would put EE at address 0, where the
  // expected image keeps 00.
  const Loaded loaded =
      Load({Record(0x0010, 0, {0x11, 0x22}), Record(0x0011, 0, {0x33}),  // a later record wins
            ":02001400abcd72",                // lower-case digits are hex
            Record(0x7FFE, 0, {1, 2, 3, 4}),  // runs into the next block
            EndRecord, Record(0x0000, 0, {0xEE})},
           0x10000);
  ASSERT_FALSE(loaded.stopFlag) << loaded.console;
  std::vector<uint8_t> expected(0x10000, 0x00);
  expected[0x10] = 0x11;
  expected[0x11] = 0x33;
  expected[0x14] = 0xAB;
  expected[0x15] = 0xCD;
  expected[0x7FFE] = 1;
  expected[0x7FFF] = 2;
  expected[0x8000] = 3;
  expected[0x8001] = 4;
  EXPECT_EQ(loaded.image, expected);  // nothing after the end record is read
}

TEST_F(ImageReader, ExtendedAddressRecords) {
  struct Case {
    std::string base;
    uint32_t landsAt;
  };
  // A type 04 value of 0x0100 times 256 is 0x10000, and so is 0x0001 times 65536. The type 02
  // value 0x1000 times 16 gives the same base.
  const std::vector<Case> cases = {
      {":020000040100F9", 0x10000},  // our writers' value x 256
      {":020000040001F9", 0x10000},  // below 0x0100: the usual upper half
      {":020000021000EC", 0x10000},  // x 16
      {":020000040002F8", 0x20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    const Loaded loaded = Load({c.base, Record(0x0001, 0, {0x5A}), EndRecord}, 0x40000);
    ASSERT_FALSE(loaded.stopFlag) << loaded.console;
    std::vector<uint8_t> expected(0x40000, 0x00);
    // The record's own address is 1, which shows that the base is added to it and does not replace
    // it.
    expected[c.landsAt + 1] = 0x5A;
    EXPECT_EQ(loaded.image, expected);
  }
}

TEST_F(ImageReader, RejectedFilesReleaseTheImage) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    uint16_t exitStatus;
    std::string message;
  };
  const std::string beyond = "\a Объём данных больше объёма памяти!\n";
  const std::string format = " Неверный формат файла!\a\n";
  // The chip has 8192 bytes, so 0x1FFF is its last address and the second byte of the first case
  // would land at 0x2000. The count 10 promises sixteen data bytes where three bytes remain. In
  // the checksum case the bytes before the last add up to 2, so FE would be right and FF is one
  // off.
  const std::vector<Case> cases = {
      {"one byte past the end", {Record(0x1FFF, 0, {1, 2}), EndRecord}, 2, beyond},
      {"type 02 value 0x8000 is 0x80000",
       {":0200000280007C", Record(0, 0, {1}), EndRecord},
       2,
       beyond},
      {"no end record", {Record(0, 0, {1})}, 128, format},
      {"leading blank", {" " + Record(0, 0, {1}), EndRecord}, 128, format},
      {"count longer than the line", {":10000000010203", EndRecord}, 128, format},
      {"type 04 without its value", {":0000000400FC", EndRecord}, 128, format},
      {"checksum under YES stops the load",
       {":0100000001FF", EndRecord},
       1,
       "\n\r Ошибка при контроле чётности в строке:\a\n :0100000001FF\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded loaded = Load(c.lines, 8192);
    EXPECT_TRUE(loaded.stopFlag);
    EXPECT_EQ(loaded.exitStatus, c.exitStatus);
    EXPECT_NE(loaded.console.find(c.message), std::string::npos) << loaded.console;
    // A rejected file leaves no partial image, even when earlier records were valid.
    EXPECT_TRUE(loaded.blocks.empty());
  }
  // The last byte of the chip is still inside.
  EXPECT_FALSE(Load({Record(0x1FFE, 0, {1, 2}), EndRecord}, 8192).stopFlag);
}

}  // namespace
