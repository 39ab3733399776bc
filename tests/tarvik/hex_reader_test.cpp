// The Intel HEX reader in-process: small files, the final chain inspected.
#include "tarvik/hex_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/run_state.h"
#include "common/text.h"
#include "platform/console.h"
#include "platform/memory_budget.h"
#include "tarvik/run_settings.h"
#include "tests/support/hex_fixtures.h"
#include "tests/support/memory_run.h"
#include "tests/support/run_program.h"

namespace {

using namespace tarvik;

using testing_support::MakeTempDir;
using testing_support::WriteFile;

using hex_fixtures::DataRun;
using hex_fixtures::EndRecord;
using hex_fixtures::Pattern;
using hex_fixtures::Record;

// A copy of one block of the reader's chain, which stays valid after FreeBlockList. For a block
// built from one record, start is base plus recordAddress: 0x10000 and 0x10 give 0x10010.
struct Block {
  uint32_t start;
  uint16_t recordAddress;
  uint32_t base;
  std::vector<uint8_t> data;
  bool operator==(const Block&) const = default;
};

// GoogleTest finds this by its name and the argument's namespace. It prints the data's size
// instead of up to 1024 bytes, so blocks that differ only in content look alike in a failure
// message.
void PrintTo(const Block& block, std::ostream* os) {
  *os << "{start 0x" << std::hex << block.start << ", rec 0x" << block.recordAddress << ", base 0x"
      << block.base << ", " << std::dec << block.data.size() << " bytes}";
}

// What a load left in the global variables, with the chain copied and the console output captured,
// so that two loads can be compared after the first chain is freed.
struct Loaded {
  std::vector<Block> chain;
  uint32_t imageSize;
  uint16_t exitStatus;
  bool stopFlag;
  std::string console;
};

class HexReader : public testing::Test {
 protected:
  // The free memory is measured before the test loads anything, as the mark that TearDown compares
  // with.
  void SetUp() override {
    directory_ = MakeTempDir();
    ResetRunState();
    IgnoreChecksum = false;
    budgetBefore_ = LargestFreeBlock();
  }
  // A test that has already freed its chain comes through here a second time, so FreeBlockList
  // must leave BlockList in a state that can be freed again.
  void TearDown() override {
    FreeBlockList(BlockList);
    // Every block and buffer of both passes went back.
    EXPECT_EQ(LargestFreeBlock(), budgetBefore_);
  }

  Loaded Load(const std::vector<std::string>& lines) { return LoadText(hex_fixtures::Text(lines)); }

  // Writes the text to a file, loads it and copies the outcome. The chain itself stays in
  // BlockList, so a test that loads again after a success frees it first. StopFlag and ExitStatus
  // are not reset here either; a test that goes on after a failed load must clear them.
  Loaded LoadText(const std::string& text) {
    const std::string path = directory_ + "/IN.HEX";
    WriteFile(path, text);
    DosTextFile file;
    EXPECT_TRUE(file.OpenForReading(path));
    testing::internal::CaptureStdout();
    LoadHexFile(file);
    // Console output still held back has to be flushed before the capture ends, or the messages
    // would be missing from the result.
    platform::FlushConsole();
    Loaded result{{}, ImageSize, ExitStatus, StopFlag, testing::internal::GetCapturedStdout()};
    file.Close();
    for (const ImageBlock* block = BlockList; block != nullptr; block = block->Next) {
      EXPECT_LE(block->Length, 1024);
      result.chain.push_back({BlockStart(*block), block->RecordAddress, block->Base,
                              std::vector<uint8_t>(block->Data, block->Data + block->Length)});
    }
    return result;
  }

  std::string directory_;
  uint32_t budgetBefore_ = 0;
};

std::vector<std::string> WithEnd(std::vector<std::string> lines) {
  lines.push_back(EndRecord);
  return lines;
}

// The block limit from both sides. 1500 bytes split into 1024 and 476, while exactly 1024 bytes
// leave a second block of length zero, which is part of the expected chain.
TEST_F(HexReader, ContiguousRunsAreCutInto1024ByteBlocks) {
  const Loaded exact = Load(WithEnd(DataRun(0, 1024)));
  EXPECT_FALSE(exact.stopFlag);
  EXPECT_EQ(exact.imageSize, 1024u);
  ASSERT_EQ(exact.chain.size(), 2u);
  EXPECT_EQ(exact.chain[0], (Block{0, 0, 0, Pattern(0, 1024)}));
  // The run ends at a block boundary: an empty block follows at 1024.
  EXPECT_EQ(exact.chain[1], (Block{1024, 0x0400, 0, {}}));
  FreeBlockList(BlockList);

  const Loaded longer = Load(WithEnd(DataRun(0, 1500)));
  EXPECT_EQ(longer.imageSize, 1500u);
  ASSERT_EQ(longer.chain.size(), 2u);
  EXPECT_EQ(longer.chain[0], (Block{0, 0, 0, Pattern(0, 1024)}));
  EXPECT_EQ(longer.chain[1], (Block{1024, 0x0400, 0, Pattern(1024, 476)}));
}

TEST_F(HexReader, FileOrderDoesNotMatterAndGapsStartNewBlocks) {
  // Two runs with a gap, records of 10 bytes so that they straddle 16-byte lines.
  std::vector<std::string> ascending;
  for (uint16_t a = 0x100; a < 0x100 + 300; a += 10)
    ascending.push_back(Record(a, 0, Pattern(a, 10)));
  for (uint16_t a = 0x800; a < 0x800 + 40; a += 10)
    ascending.push_back(Record(a, 0, Pattern(a, 10)));
  // The same records from the highest address down. Each one now comes before its lower neighbour,
  // so the reader has to order and join them to arrive at the same two blocks.
  std::vector<std::string> descending(ascending.rbegin(), ascending.rend());

  const Loaded up = Load(WithEnd(ascending));
  FreeBlockList(BlockList);
  const Loaded down = Load(WithEnd(descending));
  const std::vector<Block> expected = {{0x100, 0x100, 0, Pattern(0x100, 300)},
                                       {0x800, 0x800, 0, Pattern(0x800, 40)}};
  EXPECT_EQ(up.chain, expected);
  EXPECT_EQ(down.chain, expected);
  // 300 bytes from 0x100 and 40 from 0x800.
  EXPECT_EQ(down.imageSize, 340u);
}

TEST_F(HexReader, FirstOfOverlappingRecordsWinsByteByByteAndAllAreCounted) {
  // The duplicate at 0x10 is joined by the record at 0x20 in its block: of
  // that block only 0x20-0x23 is new, and the record at 0x22 adds nothing.
  const Loaded loaded =
      Load({Record(0x10, 0, Pattern(0x10, 16)), Record(0x10, 0, std::vector<uint8_t>(16, 9)),
            Record(0x20, 0, {1, 2, 3, 4}), Record(0x22, 0, {7, 7}), EndRecord});
  std::vector<uint8_t> bytes = Pattern(0x10, 16);
  bytes.insert(bytes.end(), {1, 2, 3, 4});
  const std::vector<Block> expected = {{0x10, 0x10, 0, bytes}};
  EXPECT_EQ(loaded.chain, expected);
  EXPECT_EQ(loaded.imageSize, 38u);
}

// A record that lands partly on data loaded before gives its other bytes all
// the same, however the blocks of the file are cut: a 4 KB run over the end
// of a first run, and the same run before it in the file.
TEST_F(HexReader, ARunOverTheEndOfAnotherKeepsAllItsOtherBytes) {
  std::vector<std::string> first, second;
  for (uint16_t a = 0; a < 0x100; a += 16) first.push_back(Record(a, 0, Pattern(a, 16)));
  std::vector<uint8_t> inverted = Pattern(0xF8, 4096);
  for (uint8_t& value : inverted) value ^= 0xFF;
  for (uint16_t a = 0; a < 4096; a += 16) {
    second.push_back(Record(static_cast<uint16_t>(0xF8 + a), 0,
                            std::vector<uint8_t>(inverted.begin() + a, inverted.begin() + a + 16)));
  }
  for (bool lowFirst : {true, false}) {
    SCOPED_TRACE(lowFirst ? "low run first" : "long run first");
    std::vector<std::string> records = lowFirst ? first : second;
    const std::vector<std::string>& rest = lowFirst ? second : first;
    records.insert(records.end(), rest.begin(), rest.end());
    FreeBlockList(BlockList);
    const Loaded loaded = Load(WithEnd(records));
    std::vector<uint8_t> memory;
    for (const Block& block : loaded.chain) {
      EXPECT_EQ(block.start, memory.size());
      memory.insert(memory.end(), block.data.begin(), block.data.end());
    }
    ASSERT_EQ(memory.size(), 0xF8u + 4096);
    for (uint32_t a = 0; a < memory.size(); ++a) {
      const bool fromLow = a < 0x100 && (lowFirst || a < 0xF8);
      const uint8_t pattern = hex_fixtures::PatternByte(a);
      ASSERT_EQ(memory[a], fromLow ? pattern : pattern ^ 0xFF) << a;
    }
    EXPECT_EQ(loaded.imageSize, 0x100u + 4096);
  }
}

TEST_F(HexReader, ExtendedAddressRecords) {
  struct Case {
    uint8_t type;
    uint16_t value;
    uint32_t base;
  };
  // A type 4 value from 0x0100 on is multiplied by 256, so 0x0200 gives 0x20000; a smaller one is
  // shifted up by 16 bits, so 0x00FF gives 0xFF0000. The pairs on either side of that limit lead
  // to the same bases.
  const Case cases[] = {
      {4, 0x0100, 0x10000},  // our own writer's line
      {4, 0x0200, 0x20000},  // value in units of 256 from 0x0100 on
      {4, 0x0001, 0x10000},  // the usual upper half of a linear address
      {4, 0x0002, 0x20000}, {4, 0x00FF, 0xFF0000}, {2, 0x1000, 0x10000},  // segment: value × 16
      {2, 0x8000, 0x80000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "type " << int(c.type) << " value 0x" << std::hex << c.value);
    // Intel HEX stores the address value with its high byte first.
    const std::vector<uint8_t> value = {static_cast<uint8_t>(c.value >> 8),
                                        static_cast<uint8_t>(c.value)};
    const Loaded loaded =
        Load({Record(0, c.type, value), Record(0x0010, 0, {0xAA, 0xBB}), EndRecord});
    EXPECT_FALSE(loaded.stopFlag);
    // The record's two bytes are no data.
    EXPECT_EQ(loaded.imageSize, 2u);
    ASSERT_EQ(loaded.chain.size(), 1u);
    // The extended address moves start and base only; recordAddress stays the 16-bit address from
    // the data record. With value 0x0200 the block starts at 0x20010.
    EXPECT_EQ(loaded.chain[0], (Block{c.base + 0x10, 0x0010, c.base, {0xAA, 0xBB}}));
    FreeBlockList(BlockList);
  }
  // The line our writer puts between 0xFFF0 and the next record.
  EXPECT_EQ(Record(0, 4, {0x01, 0x00}), ":020000040100F9");
}

// The first run ends at 0xFFFF. The extended record sets the base to 0x10000, so the second run,
// whose records begin at address 0 again, follows without a gap.
TEST_F(HexReader, DataAcrossTheExtendedRecordContinuesTheAddressSpace) {
  std::vector<std::string> lines = DataRun(0xFFE0, 32);
  lines.push_back(":020000040100F9");
  for (const std::string& line : DataRun(0, 32)) lines.push_back(line);
  const Loaded loaded = Load(WithEnd(lines));
  std::vector<uint8_t> expected = Pattern(0xFFE0, 32);
  const std::vector<uint8_t> above = Pattern(0, 32);
  expected.insert(expected.end(), above.begin(), above.end());
  // The two runs join into one block at 0xFFE0: the data is one memory run.
  ASSERT_EQ(loaded.chain.size(), 1u);
  EXPECT_EQ(loaded.chain[0].start, 0xFFE0u);
  EXPECT_EQ(loaded.chain[0].data.size(), 64u);
  // The first 32 bytes belong to the run below 0x10000, so the second run's data begins at offset
  // 32 of the joined block.
  EXPECT_EQ(std::vector<uint8_t>(loaded.chain[0].data.begin() + 32, loaded.chain[0].data.end()),
            above);
}

// Only data records put bytes into the image: whatever another record holds
// would land where the file put nothing and push the data after it along.
TEST_F(HexReader, RecordsOtherThanDataPutNoBytesIntoTheImage) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    Block expected;
  };
  // In the cases with a record between two data records, 1, 2, 3 fill 0x40 to 0x42 and 4 follows
  // at 0x43, so they must still form one block. In the last case the value is taken from the
  // record's last two bytes: 9, 9, 01, 00 gives 0x0100 and so the base 0x10000.
  const Case cases[] = {
      {"start addresses",
       {Record(0, 3, {0x12, 0x34, 0x56, 0x78}), Record(0x40, 0, {1, 2, 3}),
        Record(0, 5, {0, 0, 0, 0}), Record(0x43, 0, {4}), EndRecord},
       {0x40, 0x40, 0, {1, 2, 3, 4}}},
      {"a start address longer than four bytes",
       {Record(0x40, 0, {1, 2, 3}), Record(0, 5, {9, 9, 9, 9, 9, 9}), Record(0x43, 0, {4}),
        EndRecord},
       {0x40, 0x40, 0, {1, 2, 3, 4}}},
      {"an unknown record type inside a run",
       {Record(0x40, 0, {1, 2, 3}), Record(0x43, 0x06, {9, 9}), Record(0x43, 0, {4}), EndRecord},
       {0x40, 0x40, 0, {1, 2, 3, 4}}},
      {"an end record with bytes",
       {Record(0x40, 0, {1, 2, 3}), Record(0, 1, {9, 9})},
       {0x40, 0x40, 0, {1, 2, 3}}},
      {"an extended address with bytes before its value",
       {Record(0, 4, {9, 9, 0x01, 0x00}), Record(0x10, 0, {1, 2}), EndRecord},
       {0x10010, 0x10, 0x10000, {1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Loaded loaded = Load(c.lines);
    EXPECT_FALSE(loaded.stopFlag);
    EXPECT_EQ(loaded.imageSize, c.expected.data.size());
    ASSERT_EQ(loaded.chain.size(), 1u);
    EXPECT_EQ(loaded.chain[0], c.expected);
    FreeBlockList(BlockList);
  }
}

// An empty file image is a success and not a format error. The end record leaves no block of
// length zero in this case, unlike after a run of exactly 1024 bytes.
TEST_F(HexReader, EndRecordAloneGivesAnEmptyImage) {
  const Loaded loaded = Load({EndRecord});
  EXPECT_FALSE(loaded.stopFlag);
  EXPECT_EQ(loaded.exitStatus, 0);
  EXPECT_EQ(loaded.imageSize, 0u);
  EXPECT_TRUE(loaded.chain.empty());
  EXPECT_EQ(BlockList, nullptr);
}

// The data uses each of the letters A to F, so a wrong conversion of one lower-case digit would
// show in the bytes, the address or the checksum.
TEST_F(HexReader, LowerCaseDigitsDecodeAsTheDigitsTheyAre) {
  std::string line = Record(0x00AB, 0, {0xAB, 0xCD, 0xEF, 0x1F});
  for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const Loaded loaded = Load({line, EndRecord});
  EXPECT_FALSE(loaded.stopFlag);
  EXPECT_EQ(loaded.exitStatus, 0);
  ASSERT_EQ(loaded.chain.size(), 1u);
  EXPECT_EQ(loaded.chain[0], (Block{0xAB, 0xAB, 0, {0xAB, 0xCD, 0xEF, 0x1F}}));
}

TEST_F(HexReader, MalformedLinesAreFormatErrors) {
  const std::string good = Record(0, 0, {1, 2, 3, 4});
  struct Case {
    const char* what;
    std::string text;
  };
  // The count 7B stands for 123 bytes, or 246 digits. With the nine characters before them they
  // fill 255 exactly, so the cut takes away the checksum 85, which would have been correct.
  const std::string longRecord = ":7B000000" + std::string(246, '0') + "85";  // cut to 255
  const Case cases[] = {
      {"no end record", good + "\r\n"},
      {"leading blanks", "  " + good + "\r\n" + EndRecord + "\r\n"},
      {"empty line", good + "\r\n\r\n" + EndRecord + "\r\n"},
      {"no colon", "00000001FF\r\n"},
      {"count beyond the line", ":10000000010203040506070809\r\n" + EndRecord + "\r\n"},
      {"checksum missing", ":0400000001020304\r\n" + EndRecord + "\r\n"},
      {"only the colon", ":\r\n" + EndRecord + "\r\n"},
      {"record longer than a line holds", longRecord + "\r\n" + EndRecord + "\r\n"},
      {"extended address without its value", ":00000004FC\r\n" + EndRecord + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both values keep what the previous case left, and a stale 128 would let a case pass that
    // reported nothing.
    ExitStatus = 0;
    StopFlag = false;
    const Loaded loaded = LoadText(c.text);
    EXPECT_TRUE(loaded.stopFlag);
    EXPECT_EQ(loaded.exitStatus, 128);
    EXPECT_NE(loaded.console.find(" Неверный формат файла!"), std::string::npos) << loaded.console;
    // A failed load gives its blocks back itself, so the loop needs no FreeBlockList.
    EXPECT_EQ(BlockList, nullptr);
  }
}

// YES answers the abort question with yes. The exit status is then 1, where a format error gives
// 128, and the good record before the bad line is discarded with the rest.
TEST_F(HexReader, ChecksumErrorUnderYesStopsTheLoad) {
  AutoYes = true;
  std::string bad = Record(0x10, 0, {1, 2, 3, 4});
  // Swaps the last checksum digit for another valid digit: the line stays well formed and only its
  // sum is wrong. A character that is no digit would test something else.
  bad.back() = bad.back() == '0' ? '1' : '0';
  const Loaded loaded = Load({Record(0, 0, Pattern(0, 16)), bad, EndRecord});
  EXPECT_TRUE(loaded.stopFlag);
  EXPECT_EQ(loaded.exitStatus, 1);
  EXPECT_EQ(BlockList, nullptr);
  EXPECT_NE(loaded.console.find(" Ошибка при контроле чётности в строке:\n" + bad + "\n"),
            std::string::npos)
      << loaded.console;
  EXPECT_NE(loaded.console.find(" Прервать? ( Y - да, любая клавиша - нет ).\n"),
            std::string::npos);
}

// With the switch set beforehand there is no report, no question and no exit status, and the bad
// line's data is kept like that of a good one.
TEST_F(HexReader, IgnoredChecksumErrorsLetTheDataThrough) {
  IgnoreChecksum = true;
  std::string bad = Record(0x10, 0, {1, 2, 3, 4});
  bad.back() = bad.back() == '0' ? '1' : '0';
  const Loaded loaded = Load({bad, EndRecord});
  EXPECT_FALSE(loaded.stopFlag);
  EXPECT_EQ(loaded.exitStatus, 0);
  EXPECT_EQ(loaded.console, "");
  ASSERT_EQ(loaded.chain.size(), 1u);
  EXPECT_EQ(loaded.chain[0].data, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(HexReader, MemoryShortageIsReportedNotAttempted) {
  const std::vector<std::string> lines = WithEnd(DataRun(0, 4096));
  // Leaves enough for the first pass (four full blocks and the end record's
  // empty one) but not for the second copy of the data.
  const std::size_t left = 4096 + 6 * sizeof(ImageBlock) + 500;
  const std::size_t hogSize = LargestFreeBlock() - left;
  // Takes up the budget so that only the amount in left remains. Beyond the first pass's 4096 data
  // bytes and five block records, that is one more record and 500 bytes.
  void* hog = GetMemory(hogSize);
  const Loaded loaded = Load(lines);
  // The hog is returned with the size it was taken with, and before TearDown, whose comparison
  // would otherwise count it as a leak.
  FreeMemory(hog, hogSize);
  EXPECT_TRUE(loaded.stopFlag);
  EXPECT_EQ(loaded.exitStatus, 128);
  EXPECT_NE(loaded.console.find(" Недостаточно для размещения данных в ОП!"), std::string::npos);
  EXPECT_EQ(BlockList, nullptr);

  // Not even the first block record.
  const std::size_t allButABlock = LargestFreeBlock() - (sizeof(ImageBlock) - 1);
  // This leaves one byte less than a block record needs, so the very first allocation of the load
  // has to fail.
  hog = GetMemory(allButABlock);
  StopFlag = false;
  ExitStatus = 0;
  const Loaded none = Load(lines);
  FreeMemory(hog, allButABlock);
  EXPECT_TRUE(none.stopFlag);
  EXPECT_EQ(none.exitStatus, 128);
}

}  // namespace

// The checksum dialogue, in runs of the program with keys on its input.
namespace {

// Each bad line asks whether to abort and, if not, whether to ignore further errors. "nnnn"
// answers both questions for both lines; with "ny" the second bad line passes without a report, so
// one report and one question remain.
TEST(HexReaderRun, ChecksumErrorDialogue) {
  struct Case {
    const char* what;
    std::vector<std::string> switches;
    std::string keys;
    std::size_t reports;  // checksum reports printed
    std::size_t ignoreQuestions;
    bool written;
  };
  const std::vector<Case> cases = {
      {"YES answers the abort question", {"YES"}, "", 1, 0, false},
      {"abort by key", {}, "y", 1, 0, false},
      {"let both pass", {}, "nnnn", 2, 2, true},
      {"let pass and ignore the rest", {}, "ny", 1, 1, true},
  };
  // The two bad records lie apart, at 0x00 and 0x40, with a good one at 0x20, so the chip's memory
  // shows for each of them whether its data got through.
  std::string bad1 = Record(0x00, 0, {1, 2, 3, 4});
  std::string bad2 = Record(0x40, 0, {5, 6});
  bad1.back() = bad1.back() == '0' ? '1' : '0';
  bad2.back() = bad2.back() == '0' ? '1' : '0';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    memory_run::BoxRun box("model=tarvik,chip=ATMEGA8");
    box.WriteHex("IN.HEX", {bad1, Record(0x20, 0, {9}), bad2, EndRecord});
    std::vector<std::string> args = {"ATMEGA8", "W", "F", "WOV"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    // The file name has to be the last argument, since the command line takes the last word as the
    // name in a memory operation. The extra switches therefore go in before it.
    args.push_back(box.Path("IN.HEX"));
    const memory_run::Result run = box.Run(args, c.keys);
    // However many lines fail, the checksum counts once in the exit code.
    EXPECT_EQ(run.exitCode, 1) << run.out;
    const std::vector<std::string> lines = memory_run::Lines(run.out);
    // Counts the output lines that begin with the prefix. Given bad1 itself, it checks that the
    // faulty line is shown once.
    auto count = [&](const std::string& prefix) {
      return static_cast<std::size_t>(
          std::count_if(lines.begin(), lines.end(),
                        [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    };
    EXPECT_EQ(count(" Ошибка при контроле чётности в строке:"), c.reports) << run.out;
    EXPECT_EQ(count(bad1), 1u) << run.out;
    EXPECT_EQ(count(" Прервать? ( Y - да, любая клавиша - нет )."), c.reports) << run.out;
    EXPECT_EQ(count(" Игнорировать ошибку в дальнейшем? ( Y - да, любая клавиша - нет )."),
              c.ignoreQuestions)
        << run.out;
    // 0x42 bytes reach just past bad2, whose two bytes lie at 0x40 and 0x41, so the 6 checked
    // below is the last byte of the image.
    const std::vector<uint8_t> chip = memory_run::StateMemory(box.StatePath(), "flash", 0x42);
    if (c.written) {
      EXPECT_EQ(std::vector<uint8_t>(chip.begin(), chip.begin() + 4),
                (std::vector<uint8_t>{1, 2, 3, 4}));
      EXPECT_EQ(chip[0x41], 6);
    } else {
      // Nothing reaches the chip: programming mode is not even entered.
      EXPECT_EQ(memory_run::Find(run.wire, "T"), run.wire.size());
      EXPECT_EQ(chip, std::vector<uint8_t>(0x42, 0xFF));
    }
  }
}

}  // namespace
