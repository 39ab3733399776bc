// The memory write against the emulated box, checked on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/hex_fixtures.h"
#include "tests/support/memory_run.h"
#include "tests/support/program_texts.h"

namespace {

using hex_fixtures::EndRecord;
using hex_fixtures::Pattern;
using hex_fixtures::Record;
using memory_run::BoxRun;
using memory_run::Find;
using memory_run::HasLine;
using memory_run::Sent;

// The commands of the write itself: from the "A" before its first data
// command to the end of programming mode.
std::vector<std::string> WriteSection(const std::vector<memory_run::Exchange>& wire, char data) {
  const std::size_t first = Find(wire, std::string(1, data));
  EXPECT_LT(first, wire.size());
  if (first == 0 || first >= wire.size()) return {};
  return Sent(wire, first - 1, Find(wire, "L", first));
}

TEST(MemoryWrite, BytesAndWordsOnTheWire) {
  struct Case {
    const char* what;
    const char* model;
    const char* memory;
    std::vector<std::string> records;
    std::vector<std::string> wire;
  };
  const std::vector<Case> cases = {
      {"words of a block at 0",
       "tarvik",
       "F",
       {Record(0, 0, {0x0C, 0x94, 0x2A, 0x00})},
       {"A 00 00", "c 0C", "C 94", "c 2A", "C 00", "A 00 00", "m", "A 00 02"}},
      {"three bytes from an odd address",
       "tarvik",
       "F",
       {Record(0x0101, 0, {0xAA, 0xBB, 0xCC})},
       {"A 00 80", "c FF", "C AA", "c BB", "C CC", "A 00 80", "m", "A 00 82"}},
      {"three bytes from an even address",
       "tarvik",
       "F",
       {Record(0x0100, 0, {0xAA, 0xBB, 0xCC})},
       {"A 00 80", "c AA", "C BB", "c CC", "C FF", "A 00 80", "m", "A 00 81"}},
      {"blocks in two pages",
       "tarvik-ff",
       "F",
       {Record(0x0100, 0, {5, 6}), Record(0, 0, {1, 2, 3, 4})},
       {"A 00 00", "c 01", "C 02", "c 03", "C 04", "A 00 00", "m", "A 00 02", "A 00 80", "c 05",
        "C 06", "A 00 80", "m", "A 00 81"}},
      {"a box that does not advance its address",
       "avrbrd,baud=19200",
       "F",
       {Record(0, 0, {0x0C, 0x94, 0x2A, 0x00})},
       {"A 00 00", "c 0C", "C 94", "A 00 01", "c 2A", "C 00", "A 00 02", "A 00 00", ": 4C 00 00",
        "A 00 02"}},
      {"EEPROM",
       "tarvik",
       "E",
       {Record(5, 0, {0x12, 0x34, 0x56})},
       {"A 00 05", "D 12", "D 34", "D 56"}},
      {"EEPROM, a box that does not advance its address",
       "avrbrd,baud=19200",
       "E",
       {Record(5, 0, {0x12, 0x34, 0x56})},
       {"A 00 05", "D 12", "A 00 06", "D 34", "A 00 07", "D 56", "A 00 08"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoxRun box(std::string("model=") + c.model + ",chip=ATMEGA8");
    box.WriteHex("IN.HEX", hex_fixtures::Ended(c.records));
    const memory_run::Result run =
        box.Run({"ATMEGA8", "W", "YES", "WOV", c.memory, box.Path("IN.HEX")});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(WriteSection(run.wire, c.memory[0] == 'F' ? 'c' : 'D'), c.wire);
    EXPECT_TRUE(HasLine(run.out, program_texts::WriteDone)) << run.out;
  }
}

TEST(MemoryWrite, PagesAreWrittenAsTheyFillAndOnceMoreAtTheEnd) {
  BoxRun box("model=tarvik,chip=ATMEGA16");
  box.WriteHex("IN.HEX", hex_fixtures::Ended(hex_fixtures::DataRun(0, 256)));
  const memory_run::Result run = box.Run({"ATMEGA16", "W", "F", "YES", "WOV", box.Path("IN.HEX")});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  std::vector<std::string> expected = {"A 00 00"};
  const std::vector<uint8_t> data = Pattern(0, 256);
  for (std::size_t word = 0; word < 128; ++word) {
    expected.push_back("c " + memory_run::HexByte(data[2 * word]));
    expected.push_back("C " + memory_run::HexByte(data[2 * word + 1]));
    if (word == 63) expected.insert(expected.end(), {"A 00 00", "m", "A 00 40"});
    if (word == 127) expected.insert(expected.end(), {"A 00 40", "m", "A 00 80"});
  }
  // The last page again, from byte 0x80.
  expected.insert(expected.end(), {"A 00 40", "m", "A 00 80"});
  EXPECT_EQ(WriteSection(run.wire, 'c'), expected);
  const std::vector<uint8_t> chip = memory_run::StateMemory(box.StatePath(), "flash", 16384);
  EXPECT_EQ(std::vector<uint8_t>(chip.begin(), chip.begin() + 256), data);
}

// A run longer than a block is cut into blocks of 1024 bytes counted from its
// start; from an odd start each cut falls inside a program word, which must
// still go to the chip as one load: a paged chip keeps only the last load of a
// word. 0x003F puts such a word at the end of a page.
TEST(MemoryWrite, RunsCutInsideAWordReachTheChipWhole) {
  struct Case {
    const char* what;
    const char* chip;
    uint16_t start;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {"paged, from an odd address", "ATMEGA8", 0x0001, 3000},
      {"paged, a split word that ends a page", "ATMEGA8", 0x003F, 1100},
      {"paged, one byte after the cut", "ATMEGA8", 0x0101, 1025},
      {"paged, from an even address", "ATMEGA8", 0x0100, 2100},
      {"unpaged, from an odd address", "AT90S8515", 0x0001, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* model : {"tarvik", "avrbrd"}) {
      SCOPED_TRACE(model);
      BoxRun box(std::string("model=") + model + ",chip=" + c.chip);
      box.WriteHex("IN.HEX", hex_fixtures::Ended(hex_fixtures::DataRun(c.start, c.count)));
      const memory_run::Result run = box.Run({c.chip, "W", "F", "YES", box.Path("IN.HEX")});
      EXPECT_EQ(run.exitCode, 0) << run.out;
      EXPECT_TRUE(HasLine(run.out, program_texts::VerifyDone)) << run.out;
      const std::vector<uint8_t> chip = memory_run::StateMemory(box.StatePath(), "flash", 8192);
      EXPECT_EQ(std::vector<uint8_t>(chip.begin() + c.start, chip.begin() + c.start + c.count),
                Pattern(c.start, c.count));
      EXPECT_EQ(chip[c.start - 1], 0xFF);
      EXPECT_EQ(chip[c.start + c.count], 0xFF);
      // One load per word the run touches, none twice.
      const std::vector<std::string> write = WriteSection(run.wire, 'c');
      const std::size_t words = (c.start + c.count - 1) / 2 - c.start / 2 + 1;
      EXPECT_EQ(std::count_if(write.begin(), write.end(),
                              [](const std::string& sent) { return sent[0] == 'c'; }),
                static_cast<std::ptrdiff_t>(words));
    }
  }
}

// Going on after the size check writes and verifies what fits and nothing
// else: the box's address would wrap and the bytes land at the memory's start.
TEST(MemoryWrite, DataBeyondTheMemoryIsNeverSent) {
  struct Case {
    const char* what;
    const char* memory;
    std::string keys;  // the answer to the size check; empty: YES
    std::vector<std::string> records;
    const char* tag;
    std::size_t size;  // ATmega8: 8 KB flash, 512 bytes EEPROM
    std::vector<uint8_t> expected;
  };
  std::vector<uint8_t> flash(8192, 0xFF);
  flash[0] = 0x12;
  flash[1] = 0xC0;
  std::vector<uint8_t> eeprom(512, 0xFF);
  const std::vector<uint8_t> tail = Pattern(0x1F8, 8);
  std::copy(tail.begin(), tail.end(), eeprom.begin() + 0x1F8);
  const std::vector<Case> cases = {
      {"flash bytes at 0x2000",
       "F",
       "",
       {Record(0, 0, {0x12, 0xC0}), Record(0x2000, 0, {0xCC, 0xDD})},
       "flash",
       8192,
       flash},
      {"an EEPROM block across the end",
       "E",
       "y",
       {Record(0x1F8, 0, Pattern(0x1F8, 16))},
       "eeprom",
       512,
       eeprom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoxRun box("model=tarvik,chip=ATMEGA8");
    box.WriteHex("IN.HEX", hex_fixtures::Ended(c.records));
    std::vector<std::string> args = {"ATMEGA8", "W", c.memory, box.Path("IN.HEX")};
    if (c.keys.empty()) args.insert(args.begin() + 1, "YES");
    const memory_run::Result run = box.Run(args, c.keys);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_TRUE(HasLine(run.out, program_texts::VerifyDone)) << run.out;
    EXPECT_EQ(memory_run::StateMemory(box.StatePath(), c.tag, c.size), c.expected);
    // Nothing addressed at or past the end, in the write or the verification.
    for (const std::string& sent : Sent(run.wire)) {
      EXPECT_NE(sent, "A 10 00");
      EXPECT_NE(sent, "A 02 00");
    }
  }
}

TEST(MemoryWrite, At89s53UpperCodeGoesOutAsDataBytes) {
  BoxRun box("model=tarvik,chip=AT89S53");
  box.WriteHex("IN.HEX", hex_fixtures::Ended(hex_fixtures::DataRun(0, 0x3000)));
  const memory_run::Result run = box.Run({"AT89S53", "W", "F", "YES", box.Path("IN.HEX")});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out.find("Тест на возможность записи"), std::string::npos);
  EXPECT_EQ(run.out.find("Стирание"), std::string::npos);
  const std::size_t firstC = Find(run.wire, "c");
  const std::size_t firstD = Find(run.wire, "D");
  ASSERT_LT(firstD, run.wire.size());
  const std::vector<uint8_t> data = Pattern(0, 0x3000);
  // Below 0x2000 a byte and an empty high half; from there on "D".
  EXPECT_EQ(Sent(run.wire, firstC, firstC + 4),
            (std::vector<std::string>{"c " + memory_run::HexByte(data[0]), "C 00",
                                      "c " + memory_run::HexByte(data[1]), "C 00"}));
  const std::vector<std::string> lower = Sent(run.wire, firstC, firstD);
  EXPECT_EQ(
      std::count_if(lower.begin(), lower.end(), [](const std::string& s) { return s[0] == 'c'; }),
      0x2000);
  EXPECT_EQ(Sent(run.wire, firstD - 1, firstD + 1),
            (std::vector<std::string>{"A 20 00", "D " + memory_run::HexByte(data[0x2000])}));
  EXPECT_EQ(memory_run::Count(run.wire, 'D'), 0x1000u);
  EXPECT_EQ(memory_run::StateMemory(box.StatePath(), "flash", 0x3000), data);
}

// A segment record makes the record addresses relative to it: 0x1100 in the
// segment at 0x1000 is the upper code memory at 0x2100.
TEST(MemoryWrite, At89s53UpperCodeIsKnownByTheAbsoluteAddress) {
  BoxRun box("model=tarvik,chip=AT89S53");
  box.WriteHex("IN.HEX", {Record(0, 2, {0x01, 0x00}), Record(0x1100, 0, {1, 2, 3}), EndRecord});
  const memory_run::Result run = box.Run({"AT89S53", "W", "F", "YES", box.Path("IN.HEX")});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  // Written and verified as data bytes.
  EXPECT_EQ(
      WriteSection(run.wire, 'D'),
      (std::vector<std::string>{"A 21 00", "D 01", "D 02", "D 03", "A 21 00", "d", "d", "d"}));
  const std::vector<uint8_t> chip = memory_run::StateMemory(box.StatePath(), "flash", 0x3000);
  EXPECT_EQ(std::vector<uint8_t>(chip.begin() + 0x2100, chip.begin() + 0x2103),
            (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(chip[0x0100], 0xFF);
}

// Where records overlap, the bytes loaded first are kept and every other
// byte of the file is written; said once on stderr, the console and the exit
// code stay as they are.
TEST(MemoryWrite, OverlappingRecordsAreSaidOnceOnStderr) {
  struct Case {
    const char* what;
    std::vector<std::string> records;
    std::string err;            // after "tarvik: FILE: "
    std::vector<uint8_t> chip;  // bytes 0x00-0x17
  };
  const std::vector<uint8_t> low = Pattern(0, 16);
  const std::vector<uint8_t> high = Pattern(0x100, 16);
  auto bytes = [](std::vector<uint8_t> first, const std::vector<uint8_t>& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    first.resize(0x18, 0xFF);
    return first;
  };
  auto part = [](const std::vector<uint8_t>& from, std::ptrdiff_t at, std::ptrdiff_t count) {
    return std::vector<uint8_t>(from.begin() + at, from.begin() + at + count);
  };
  const std::vector<Case> cases = {
      {"16 bytes at 0, 16 at 8",
       {Record(0, 0, low), Record(8, 0, high)},
       "line 2: 8 bytes at 0x0008-0x000F overlap data loaded before; the earlier bytes are kept\n",
       bytes(low, part(high, 8, 8))},
      {"the same two the other way round",
       {Record(8, 0, high), Record(0, 0, low)},
       "line 2: 8 bytes at 0x0008-0x000F overlap data loaded before; the earlier bytes are kept\n",
       bytes(part(low, 0, 8), high)},
      {"three overlaps, said for the first",
       {Record(0, 0, low), Record(4, 0, {1, 2}), Record(0, 0, high), Record(2, 0, {3})},
       "line 2: 2 bytes at 0x0004-0x0005 overlap data loaded before (17 more elsewhere in the "
       "file too); the earlier bytes are kept\n",
       bytes(low, {})},
      {"one byte",
       {Record(0, 0, low), Record(0x0F, 0, {1, 2, 3})},
       "line 2: 1 byte at 0x000F overlaps data loaded before; the earlier bytes are kept\n",
       bytes(low, {2, 3})},
      {"records that touch, in any order, do not overlap",
       {Record(0x10, 0, {7, 8}), Record(0, 0, low)},
       "",
       bytes(low, {7, 8})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoxRun box("model=tarvik,chip=ATMEGA8");
    box.WriteHex("IN.HEX", hex_fixtures::Ended(c.records));
    const memory_run::Result run = box.Run({"ATMEGA8", "W", "F", "YES", box.Path("IN.HEX")});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.err, c.err.empty() ? "" : "tarvik: " + box.Path("IN.HEX") + ": " + c.err);
    EXPECT_TRUE(HasLine(run.out, program_texts::VerifyDone)) << run.out;
    EXPECT_EQ(run.out.find("overlaps"), std::string::npos);
    const std::vector<uint8_t> chip = memory_run::StateMemory(box.StatePath(), "flash", 0x18);
    EXPECT_EQ(chip, c.chip);
  }
}

TEST(MemoryWrite, FailedWriteTestOffersTheErase) {
  struct Case {
    const char* what;
    const char* model;
    std::vector<std::string> switches;
    std::string keys;
    std::string erase;  // the erase command expected, empty when none is sent
  };
  const std::vector<Case> cases = {
      {"yes by key", "tarvik", {}, "y", "e"},
      {"YES, the Latin-named box", "tarvik-latin", {"YES"}, "", "; AC 9F FF FF"},
      {"declined", "tarvik", {}, "n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoxRun box(std::string("model=") + c.model + ",chip=ATMEGA8");
    // Bit 0 of the byte at 1 is programmed; the image wants it 1.
    memory_run::WriteState(box.StatePath(), "ATMEGA8", {{"flash", {{0, {0xFF, 0x00}}}}});
    box.WriteHex("IN.HEX", {Record(0, 0, {0x0C, 0x01}), EndRecord});
    std::vector<std::string> args = {"ATMEGA8", "W", "F"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.push_back(box.Path("IN.HEX"));
    const memory_run::Result run = box.Run(args, c.keys);
    EXPECT_TRUE(HasLine(run.out,
                        " Ошибка при сравнении по адресу:  00000000!\n Ожидается: 010C   "
                        "Считано: 00FF"))
        << run.out;
    EXPECT_TRUE(HasLine(run.out, " Перезапись невозможна...")) << run.out;
    // The write test asks nothing of its own and adds nothing to the exit code.
    EXPECT_EQ(run.out.find("Прервать"), std::string::npos);
    EXPECT_EQ(run.exitCode, 0);
    const std::vector<uint8_t> chip = memory_run::StateMemory(box.StatePath(), "flash", 2);
    if (c.erase.empty()) {
      EXPECT_EQ(Find(run.wire, "c"), run.wire.size());
      EXPECT_EQ(chip, (std::vector<uint8_t>{0xFF, 0x00}));
    } else {
      const std::size_t erase = Find(run.wire, c.erase);
      ASSERT_LT(erase, run.wire.size());
      EXPECT_EQ(run.wire[erase].sent, c.erase);
      EXPECT_LT(erase, Find(run.wire, "c"));
      EXPECT_EQ(chip, (std::vector<uint8_t>{0x0C, 0x01}));
      EXPECT_TRUE(HasLine(run.out, program_texts::VerifyDone)) << run.out;
    }
  }
}

TEST(MemoryWrite, WithoutWriteTestTheEraseIsAskedAtOnce) {
  BoxRun box("model=tarvik,chip=ATMEGA8");
  box.WriteHex("IN.HEX", {Record(0, 0, {1, 2}), EndRecord});
  const memory_run::Result run =
      box.Run({"ATMEGA8", "W", "F", "WOT", "WOV", box.Path("IN.HEX")}, "y");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out.find("Тест на возможность записи"), std::string::npos);
  EXPECT_TRUE(HasLine(run.out, " Стирание... ( Y - да, любая клавиша - нет ). y")) << run.out;
  const std::size_t erase = Find(run.wire, "e");
  EXPECT_EQ(memory_run::Count(run.wire, 'R'), 0u);
  EXPECT_LT(erase, Find(run.wire, "c"));
  // WOV: the success line and no verification.
  EXPECT_TRUE(HasLine(run.out, program_texts::WriteDone)) << run.out;
  EXPECT_EQ(run.out.find("Верификация"), std::string::npos);
}

TEST(MemoryWrite, FailedExchangeEndsTheWriteWithoutSuccessOrVerification) {
  BoxRun box("model=tarvik,chip=ATMEGA8");
  box.WriteHex("IN.HEX", {Record(0, 0, Pattern(0, 16)), EndRecord});
  // The third "c" is refused by the chip.
  const memory_run::Result run =
      box.Run({"ATMEGA8", "W", "F", "YES", box.Path("IN.HEX")}, "", {}, "reply=c#3:1B");
  EXPECT_EQ(run.exitCode, 32) << run.out;
  EXPECT_EQ(run.out.find(program_texts::WriteDone), std::string::npos);
  EXPECT_EQ(run.out.find("Верификация"), std::string::npos);
  // Nothing goes to the chip after the refusal, not even the word's high
  // byte; the final page write sends only its "A".
  const std::size_t third = Find(run.wire, "c", Find(run.wire, "c", Find(run.wire, "c") + 1) + 1);
  EXPECT_EQ(
      Sent(run.wire, third),
      (std::vector<std::string>{"c " + memory_run::HexByte(Pattern(0, 16)[4]), "A 00 00", "L"}));
}

}  // namespace
