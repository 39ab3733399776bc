// The memory read into an Intel HEX file against the emulated box, and the
// round trip: write, verify, read back, load the file again.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/run_state.h"
#include "tarvik/hex_reader.h"
#include "tests/support/hex_fixtures.h"
#include "tests/support/memory_run.h"
#include "tests/support/program_texts.h"
#include "tests/support/read_target.h"

namespace {

using namespace tarvik;

using hex_fixtures::EndRecord;
using memory_run::BoxRun;
using memory_run::Find;
using memory_run::HasLine;

// Runs the memory read against an emulated box and checks the Intel HEX file it leaves, the
// exchange on the wire and the exit code. Tests typically make a BoxRun for a model and chip, may
// put bytes into its state file, run a command line and split the output file with FileLines. The
// round trip keeps one box for a write, a verification and a read. It then loads both files in the
// test's own process through LoadAsMemory, which works on the loader's global state.
std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = testing_support::ReadFile(path), line;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      // The marker makes a file that stops without CR LF fail the comparison with EndRecord; a
      // properly ended file adds no empty line.
      lines.push_back(text.substr(at) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

TEST(MemoryRead, WholeMemoriesAsRecordsOf16Bytes) {
  struct Case {
    const char* chip;
    std::size_t size;
    std::size_t extendedAfter;  // index of the data record the extended line follows, 0 for none
  };
  // Data record 4095 starts at 4095 * 16 = 0xFFF0, the last such start a 16-bit record address can
  // hold. ATMEGA128 goes on from there in a second segment; ATMEGA64 ends there and must get no
  // segment line.
  const std::vector<Case> cases = {
      {"ATMEGA8", 0x2000, 0}, {"ATMEGA64", 0x10000, 0}, {"ATMEGA128", 0x20000, 4095}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    BoxRun box(std::string("model=tarvik,chip=") + c.chip);
    // Byte address 0x10 is record 1 of the file and word 8 on the wire, hence the "A 00 08" looked
    // up below.
    memory_run::WriteState(box.StatePath(), c.chip,
                           {{"flash", {{0x10, {0x0C, 0x94, 0x2A, 0x00}}}}});
    const memory_run::Result run = box.Run({c.chip, "R", "F", "YES", box.Path("OUT.HEX")});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(HasLine(run.out, " Чтение FLASH-памяти кристалла...")) << run.out;
    EXPECT_TRUE(HasLine(run.out, program_texts::ReadDone)) << run.out;
    const std::vector<std::string> lines = FileLines(box.Path("OUT.HEX"));
    const std::size_t records = c.size / 16;
    // ATMEGA8 gives 512 + 1 = 513 lines, ATMEGA128 8192 + 1 + 1 = 8194. The indexes below rely on
    // this count.
    ASSERT_EQ(lines.size(), records + 1 + (c.extendedAfter != 0 ? 1 : 0));
    EXPECT_EQ(lines[0], ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00");
    // Words come high byte first and are stored low byte first.
    EXPECT_EQ(lines[1].substr(0, 17), ":100010000C942A00");
    EXPECT_EQ(lines.back(), EndRecord);
    if (c.extendedAfter != 0) {
      EXPECT_EQ(lines[c.extendedAfter].substr(0, 9), ":10FFF000");
      EXPECT_EQ(lines[c.extendedAfter + 1], hex_fixtures::SecondSegment);
      EXPECT_EQ(lines[c.extendedAfter + 2].substr(0, 9), ":10000000");
      EXPECT_EQ(std::count(lines.begin(), lines.end(), hex_fixtures::SecondSegment), 1);
    } else {
      EXPECT_EQ(lines[records - 1].substr(0, 9), c.size == 0x10000 ? ":10FFF000" : ":101FF000");
    }
    // One "A" per record and one "R" per word.
    EXPECT_EQ(run.wire[Find(run.wire, "A 00 08") + 1].reply, "94 0C");
    EXPECT_EQ(memory_run::Count(run.wire, 'R'), c.size / 2);
    EXPECT_EQ(memory_run::Count(run.wire, 'A'), records);
  }
}

TEST(MemoryRead, At89s53ReadsItsUpperCodeWithD) {
  BoxRun box("model=tarvik,chip=AT89S53");
  const memory_run::Result run = box.Run({"AT89S53", "R", "F", "YES", box.Path("OUT.HEX")});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  const std::vector<std::string> lines = FileLines(box.Path("OUT.HEX"));
  ASSERT_EQ(lines.size(), 0x3000u / 16 + 1);
  EXPECT_EQ(lines[0], ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00");
  const std::size_t upper = Find(run.wire, "A 20 00");
  ASSERT_LT(upper, run.wire.size());
  // On this chip R fetches one byte, not a word: 0x2000 of them cover the code below 0x2000, and
  // 0x1000 of "d" the rest up to 0x3000.
  EXPECT_EQ(memory_run::Count(run.wire, 'R'), 0x2000u);
  EXPECT_EQ(memory_run::Count(run.wire, 'd'), 0x1000u);
  EXPECT_EQ(run.wire[upper - 1].sent, "R");
  EXPECT_EQ(run.wire[upper + 1].sent, "d");
}

TEST(MemoryRead, OutputFileNames) {
  struct Case {
    const char* what;
    const char* memory;
    bool named;
    const char* created;  // relative to the run's directory
  };
  const std::vector<Case> cases = {
      {"named on the command line", "E", true, "My.hex"},
      {"flash default, glued to TARVIKDIR", "F", false, "dbREAD_F.HEX"},
      {"EEPROM default, glued to TARVIKDIR", "E", false, "dbREAD_E.HEX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoxRun box("model=tarvik,chip=ATMEGA8");
    // TARVIKDIR without a trailing separator: names are glued to it.
    std::filesystem::copy_file(testing_support::DataDir() + "FEATURE.CFG",
                               box.Path("dbFEATURE.CFG"));
    std::vector<std::string> args = {"ATMEGA8", "R", "YES", c.memory};
    if (c.named) args.push_back(box.Path("My.hex"));
    const memory_run::Result run = box.Run(args, "", {{"TARVIKDIR", box.Path("db")}});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(std::filesystem::exists(box.Path(c.created)));
    // The names not expected must be absent, so a read that wrote its default file besides the
    // named one would fail.
    for (const char* other : {"dbREAD_F.HEX", "dbREAD_E.HEX", "My.hex"}) {
      if (std::string(other) != c.created) {
        EXPECT_FALSE(std::filesystem::exists(box.Path(other))) << other;
      }
    }
  }
}

// A read that ESC ends, on its first reply or in its third record, leaves
// the file it was to replace as it was, and creates none where there was
// none: a read file is whole or not there.
TEST(MemoryRead, EscLeavesTheTargetAsItWas) {
  const std::string earlier =
      hex_fixtures::Text({hex_fixtures::Record(0, 0, {0x0C, 0x94}), EndRecord});
  // A record holds 8 words, so R#20 is the fourth word of the third record: two whole records have
  // been read by then and still must not show in the target.
  for (const char* silent : {"silent=R#1", "silent=R#20"}) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::string(silent) + (existing ? ", over an earlier read" : ", no file"));
      BoxRun box("model=tarvik,chip=ATMEGA8");
      if (existing) testing_support::WriteFile(box.Path("OUT.HEX"), earlier);
      // Made after the earlier file is in place and before the run, so that the comparison is with
      // what the run found.
      const testing_support::ReadTarget target(box.Dir(), "OUT.HEX");
      const memory_run::Result run =
          box.Run({"ATMEGA8", "R", "F", "YES", box.Path("OUT.HEX")}, "\x1b", {}, silent);
      EXPECT_EQ(run.exitCode, 64) << run.out;
      EXPECT_TRUE(HasLine(run.out, " Ошибка при выполнении команды \"R\"")) << run.out;
      EXPECT_FALSE(HasLine(run.out, program_texts::ReadDone)) << run.out;
      target.ExpectUnchanged();
    }
  }
}

// A complete read takes the place of the file it replaces, a longer one
// too, and leaves nothing else beside it.
TEST(MemoryRead, ACompleteReadReplacesAnEarlierFile) {
  BoxRun box("model=tarvik,chip=ATMEGA8");
  // The new file has 1453 bytes: 32 records of 45 characters with CR LF, and 13 for the end
  // record. Any old text left behind it would show up as an extra line.
  testing_support::WriteFile(box.Path("OUT.HEX"), std::string(40000, 'x'));
  testing_support::WriteFile(box.Path("other.txt"), "");
  const memory_run::Result run = box.Run({"ATMEGA8", "R", "E", "YES", box.Path("OUT.HEX")});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  const std::vector<std::string> lines = FileLines(box.Path("OUT.HEX"));
  ASSERT_EQ(lines.size(), 512u / 16 + 1);
  EXPECT_EQ(lines.back(), EndRecord);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(box.Dir()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"OUT.HEX", "chip.state", "other.txt", "wire.trace"}));
}

TEST(MemoryRead, BoxThatDoesNotAdvanceIsAddressedBeforeEveryByte) {
  BoxRun box("model=avrbrd,baud=19200,chip=ATMEGA8");
  memory_run::WriteState(box.StatePath(), "ATMEGA8", {{"eeprom", {{0x11, {0x42}}}}});
  const memory_run::Result run = box.Run({"ATMEGA8", "R", "E", "YES", box.Path("OUT.HEX")});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  std::size_t reads = 0;
  for (std::size_t k = 0; k < run.wire.size(); ++k) {
    // The count of reads is also the EEPROM address expected next: the command just before this
    // "d" must set it, "A 00 11" for 0x11 and "A 01 00" for 0x100.
    if (run.wire[k].sent != "d") continue;
    ASSERT_GT(k, 0u);
    EXPECT_EQ(run.wire[k - 1].sent,
              "A " + memory_run::HexByte(reads >> 8) + " " + memory_run::HexByte(reads));
    ++reads;
  }
  EXPECT_EQ(reads, 512u);
  std::vector<uint8_t> second(16, 0xFF);
  second[1] = 0x42;
  EXPECT_EQ(FileLines(box.Path("OUT.HEX"))[1], hex_fixtures::Record(0x10, 0, second));
}

// The image as memory: every byte of the chain at its address, 0xFF elsewhere.
std::vector<uint8_t> LoadAsMemory(const std::string& path, std::size_t size) {
  // The loader works on globals and the round trip calls this twice, so flags left by one load
  // must not carry over into the next.
  StopFlag = false;
  ExitStatus = 0;
  AutoYes = true;
  DosTextFile file;
  EXPECT_TRUE(file.OpenForReading(path));
  LoadHexFile(file);
  file.Close();
  EXPECT_FALSE(StopFlag);
  std::vector<uint8_t> memory(size, 0xFF);
  for (const ImageBlock* block = BlockList; block != nullptr; block = block->Next) {
    // at() throws for a block that reaches past size, so data outside the memory fails the test
    // instead of landing beyond the vector.
    for (uint16_t k = 0; k < block->Length; ++k) memory.at(BlockStart(*block) + k) = block->Data[k];
  }
  FreeBlockList(BlockList);
  return memory;
}

TEST(MemoryRead, RoundTripWriteVerifyReadLoad) {
  BoxRun box("model=tarvik,chip=ATMEGA128");
  // Data low in the flash, across a page, and at the top above 64 KB.
  std::vector<std::string> lines = hex_fixtures::DataRun(0x0F80, 0x200);
  lines.push_back(hex_fixtures::SecondSegment);
  for (const std::string& line : hex_fixtures::DataRun(0xFF00, 0x100, 0x10000))
    lines.push_back(line);
  lines.push_back(EndRecord);
  box.WriteHex("IN.HEX", lines);

  // The three runs share one box, whose state file carries the flash from one to the next, so
  // their order matters.
  const memory_run::Result write = box.Run({"ATMEGA128", "W", "F", "YES", box.Path("IN.HEX")});
  EXPECT_EQ(write.exitCode, 0) << write.out;
  EXPECT_TRUE(HasLine(write.out, program_texts::VerifyDone)) << write.out;
  const memory_run::Result verify = box.Run({"ATMEGA128", "V", "F", "YES", box.Path("IN.HEX")});
  EXPECT_EQ(verify.exitCode, 0) << verify.out;
  const memory_run::Result read = box.Run({"ATMEGA128", "R", "F", "YES", box.Path("OUT.HEX")});
  EXPECT_EQ(read.exitCode, 0) << read.out;

  const std::vector<uint8_t> written = LoadAsMemory(box.Path("IN.HEX"), 0x20000);
  // Ties the expectation to a known byte: were the segment ignored in loading, both files could be
  // misread alike and still compare equal.
  EXPECT_EQ(written[0x1FFFF], hex_fixtures::PatternByte(0x1FFFF));
  EXPECT_EQ(LoadAsMemory(box.Path("OUT.HEX"), 0x20000), written);
  EXPECT_EQ(memory_run::StateMemory(box.StatePath(), "flash", 0x20000), written);
}

}  // namespace
