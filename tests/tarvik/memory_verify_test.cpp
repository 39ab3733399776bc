// The verification against the emulated box: its reports, its questions and
// what it reads on the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/hex_fixtures.h"
#include "tests/support/memory_run.h"
#include "tests/support/program_texts.h"

namespace {

using hex_fixtures::EndRecord;
using hex_fixtures::Record;
using memory_run::BoxRun;
using memory_run::Find;
using memory_run::HasLine;
using memory_run::Sent;

// Runs the verification against an emulated box and checks the differences it reports, the
// question whether to stop, the exit code and the commands sent. The tests put bytes into the
// chip's state file or leave the chip blank, write an IN.HEX to compare it with, then run V, or in
// one test W, where the verification follows the write. VerifySection cuts the verification out of
// the wire trace, which shows where the reading stopped. A difference gives exit code 8, a reply
// broken off by ESC gives 64.
const std::string Abort = " Прервать? ( Y - да, любая клавиша - нет ).";
const std::string Success = program_texts::VerifyDone;

// The commands of the verification: from its first "A" to the end of
// programming mode.
std::vector<std::string> VerifySection(const std::vector<memory_run::Exchange>& wire) {
  // Find goes by the start of a command, so "A" finds the first address whatever its bytes. The
  // search for "L" starts from there, since an earlier one would end the section before it began.
  const std::size_t first = Find(wire, "A");
  return Sent(wire, first, Find(wire, "L", first));
}

TEST(MemoryVerify, DifferenceIsReportedAndAskedAbout) {
  struct Case {
    const char* what;
    std::vector<std::string> switches;
    std::string keys;
    // Ends with the key as the program echoes it; at the end of input nothing follows the
    // question.
    std::string questionLine;
    std::size_t reports;
    std::vector<std::string> wire;
  };
  // Words are printed high byte first: 0C 94 in the file is 940C, 0D 94 in the chip 940D. The
  // report gives the byte address 0x100, while the wire carries the word address 0x80.
  const std::string report =
      " Ошибка при сравнении по адресу:  00000100!\n Ожидается: 940C   Считано: 940D";
  const std::string secondReport =
      " Ошибка при сравнении по адресу:  00000102!\n Ожидается: 2211   Считано: 2311";
  // A verification that reported a difference is a failed run, also when
  // every difference was let pass (8 once, not once per difference).
  const std::vector<Case> cases = {
      {"YES stops at once", {"YES"}, "", Abort, 1, {"A 00 80", "R"}},
      {"Y stops", {}, "y", Abort + "y", 1, {"A 00 80", "R"}},
      {"any other key goes on", {}, "nn", Abort + "n", 2, {"A 00 80", "R", "R"}},
      {"end of input goes on", {}, "", Abort, 2, {"A 00 80", "R", "R"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoxRun box("model=tarvik,chip=ATMEGA8");
    memory_run::WriteState(box.StatePath(), "ATMEGA8",
                           {{"flash", {{0x100, {0x0D, 0x94, 0x11, 0x23}}}}});
    box.WriteHex("IN.HEX", {Record(0x100, 0, {0x0C, 0x94, 0x11, 0x22}), EndRecord});
    std::vector<std::string> args = {"ATMEGA8", "V"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.insert(args.end(), {"F", box.Path("IN.HEX")});
    const memory_run::Result run = box.Run(args, c.keys);
    EXPECT_EQ(run.exitCode, 8) << run.out;
    EXPECT_TRUE(HasLine(run.out, " Верификация FLASH-памяти.")) << run.out;
    EXPECT_TRUE(HasLine(run.out, " АДРЕСАЦИЯ - к байтам!")) << run.out;
    EXPECT_TRUE(HasLine(run.out, report)) << run.out;
    // The second word differs too, so a run that goes on must report it as well, and one that
    // stops must not even have read it.
    EXPECT_EQ(HasLine(run.out, secondReport), c.reports == 2) << run.out;
    EXPECT_TRUE(HasLine(run.out, c.questionLine)) << run.out;
    EXPECT_FALSE(HasLine(run.out, Success)) << run.out;
    EXPECT_EQ(VerifySection(run.wire), c.wire);
  }
}

TEST(MemoryVerify, UnitsAndTheirComparison) {
  struct Case {
    const char* what;
    const char* box;
    const char* chip;
    const char* memory;
    // Memory tag, then byte address, then the bytes from there on.
    std::map<std::string, std::map<uint32_t, std::vector<uint8_t>>> contents;
    std::vector<std::string> records;
    std::string report;  // empty: the memory matches
    std::vector<std::string> wire;
  };
  // A half word outside the file's data is ignored and shown as 00 on both sides: with AA at
  // 0x101, the chip's 55 at 0x100 does not count, and AB instead of AA reads "00AA" against
  // "00AB", reported at the word's address 0x100. AT89S53 goes by byte addresses, and from 0x1FFE
  // two "R" are followed by two "d" without a new "A". A box that does not advance gets an "A"
  // after the last unit too, as "A 00 02" after words 0 and 1.
  const std::vector<Case> cases = {
      {"words that match",
       "model=tarvik",
       "ATMEGA8",
       "F",
       {{"flash", {{0x100, {0x0C, 0x94}}}}},
       {Record(0x100, 0, {0x0C, 0x94})},
       "",
       {"A 00 80", "R"}},
      {"odd start: only the high half of the first word counts",
       "model=tarvik",
       "ATMEGA8",
       "F",
       {{"flash", {{0x100, {0x55, 0xAA, 0xBB, 0xCC}}}}},
       {Record(0x101, 0, {0xAA, 0xBB, 0xCC})},
       "",
       {"A 00 80", "R", "R"}},
      {"odd start, its byte differs",
       "model=tarvik",
       "ATMEGA8",
       "F",
       {{"flash", {{0x100, {0x55, 0xAB, 0xBB, 0xCC}}}}},
       {Record(0x101, 0, {0xAA, 0xBB, 0xCC})},
       " Ошибка при сравнении по адресу:  00000100!\n Ожидается: 00AA   Считано: 00AB",
       {"A 00 80", "R"}},
      {"even end: only the low half of the last word counts",
       "model=tarvik",
       "ATMEGA8",
       "F",
       {{"flash", {{0x100, {0xAA, 0xBB, 0xCC, 0x77}}}}},
       {Record(0x100, 0, {0xAA, 0xBB, 0xCC})},
       "",
       {"A 00 80", "R", "R"}},
      {"even end, its byte differs",
       "model=tarvik",
       "ATMEGA8",
       "F",
       {{"flash", {{0x100, {0xAA, 0xBB, 0xCD, 0x77}}}}},
       {Record(0x100, 0, {0xAA, 0xBB, 0xCC})},
       " Ошибка при сравнении по адресу:  00000102!\n Ожидается: 00CC   Считано: 00CD",
       {"A 00 80", "R", "R"}},
      {"EEPROM byte",
       "model=tarvik",
       "ATMEGA8",
       "E",
       {{"eeprom", {{5, {0x13}}}}},
       {Record(5, 0, {0x12})},
       " Ошибка при сравнении по адресу:  00000005!\n Ожидается: 0012   Считано: 0013",
       {"A 00 05", "d"}},
      {"AT89S53 from 0x2000 with d",
       "model=tarvik",
       "AT89S53",
       "F",
       {{"flash", {{0x1FFE, {1, 2, 3, 4}}}}},
       {Record(0x1FFE, 0, {1, 2, 3, 4})},
       "",
       {"A 1F FE", "R", "R", "d", "d"}},
      {"AT89S53 byte differs",
       "model=tarvik",
       "AT89S53",
       "F",
       {{"flash", {{0x2001, {5}}}}},
       {Record(0x2001, 0, {4})},
       " Ошибка при сравнении по адресу:  00002001!\n Ожидается: 0004   Считано: 0005",
       {"A 20 01", "d"}},
      {"a box that does not advance its address",
       "model=avrbrd,baud=19200",
       "ATMEGA8",
       "F",
       {{"flash", {{0, {0x0C, 0x94, 0x2A, 0x00}}}}},
       {Record(0, 0, {0x0C, 0x94, 0x2A, 0x00})},
       "",
       {"A 00 00", "R", "A 00 01", "R", "A 00 02"}},
      {"EEPROM, a box that does not advance its address",
       "model=avrbrd,baud=19200",
       "ATMEGA8",
       "E",
       {{"eeprom", {{5, {1, 2}}}}},
       {Record(5, 0, {1, 2})},
       "",
       {"A 00 05", "d", "A 00 06", "d", "A 00 07"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoxRun box(std::string(c.box) + ",chip=" + c.chip);
    memory_run::WriteState(box.StatePath(), c.chip, c.contents);
    box.WriteHex("IN.HEX", hex_fixtures::Ended(c.records));
    // With YES the first difference ends the comparison, so the expected wire stops at the unit
    // that differs.
    const memory_run::Result run = box.Run({c.chip, "V", "YES", c.memory, box.Path("IN.HEX")});
    EXPECT_EQ(run.exitCode, c.report.empty() ? 0 : 8) << run.out;
    EXPECT_EQ(HasLine(run.out, Success), c.report.empty()) << run.out;
    if (!c.report.empty()) {
      EXPECT_TRUE(HasLine(run.out, c.report)) << run.out;
    }
    EXPECT_EQ(VerifySection(run.wire), c.wire);
  }
}

TEST(MemoryVerify, DifferenceAfterAWriteAdds8) {
  // A worn chip keeps its erased cells whatever is written.
  BoxRun box("model=tarvik,chip=ATMEGA8,writefail");
  box.WriteHex("IN.HEX", {Record(0, 0, {0x0C, 0x94}), EndRecord});
  // Without WOV the write goes on to the verification. The write still reports success; the cells
  // left at FFFF are found only by the comparison, which alone sets the 8.
  const memory_run::Result run = box.Run({"ATMEGA8", "W", "YES", "F", box.Path("IN.HEX")});
  EXPECT_TRUE(HasLine(run.out, program_texts::WriteDone)) << run.out;
  EXPECT_TRUE(HasLine(
      run.out, " Ошибка при сравнении по адресу:  00000000!\n Ожидается: 940C   Считано: FFFF"))
      << run.out;
  EXPECT_EQ(run.exitCode, 8);
}

TEST(MemoryVerify, EscDuringAReplyEndsItAsAnExchangeFailure) {
  struct Case {
    const char* chip;
    const char* memory;
    const char* silent;
    std::string record;
    std::string message;
  };
  // Four 0xFF match the blank flash, so the first word passes and the comparison reaches the
  // second "R", the silent one. With other data YES would end the run at the first word, with 8.
  const std::vector<Case> cases = {
      {"ATMEGA8", "F", "R#2", Record(0, 0, {0xFF, 0xFF, 0xFF, 0xFF}),
       " Ошибка при выполнении команды \"R\""},
      {"ATMEGA8", "E", "d", Record(0, 0, {1}), " Ошибка при выполнении команды \"d\""},
      // "d" is sent, the message names R all the same.
      {"AT89S53", "F", "d", Record(0x2000, 0, {1}), " Ошибка при выполнении команды \"R\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.memory);
    BoxRun box(std::string("model=tarvik,chip=") + c.chip);
    box.WriteHex("IN.HEX", {c.record, EndRecord});
    const memory_run::Result run = box.Run({c.chip, "V", "YES", c.memory, box.Path("IN.HEX")},
                                           "\x1b", {}, std::string("silent=") + c.silent);
    EXPECT_TRUE(HasLine(run.out, c.message)) << run.out;
    EXPECT_FALSE(HasLine(run.out, Success)) << run.out;
    // 64 and not 72: a unit whose reply never came is not counted as a difference as well, though
    // the 1 in the "d" cases would not match a blank cell.
    EXPECT_EQ(run.exitCode, 64) << run.out;
  }
}

}  // namespace
