// Writing in pages and verifying, for both programs, on the wire trace, the
// console and the chip's saved state.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/hex_fixtures.h"
#include "tests/support/program_texts.h"
#include "tests/veltar/veltar_run.h"
#include "veltar/bus_exchange.h"

namespace {

using hex_fixtures::DataRun;
using hex_fixtures::EndRecord;
using hex_fixtures::PatternByte;
using veltar_test::CountSent;
using veltar_test::HasLine;
using veltar_test::Program;
using veltar_test::Result;
using veltar_test::Sent;

using program_texts::VerifyDone;
using program_texts::WriteDone;

std::string Hex(unsigned value) {
  return memory_run::HexByte(value);
}

// The image of a file made of DataRun(start, count) pieces, zeros elsewhere.
std::vector<uint8_t> PatternImage(std::size_t size,
                                  const std::vector<std::pair<uint32_t, std::size_t>>& runs) {
  std::vector<uint8_t> image(size, 0x00);
  for (auto [start, count] : runs) {
    for (std::size_t k = 0; k < count; ++k) image[start + k] = PatternByte(start + k);
  }
  return image;
}

std::vector<uint8_t> Reversed(std::vector<uint8_t> bytes) {
  for (uint8_t& value : bytes) value = veltar::BitReverse(value);
  return bytes;
}

TEST(BitReverse, MirrorsTheBitsAndUndoesItself) {
  EXPECT_EQ(veltar::BitReverse(0x01), 0x80);
  EXPECT_EQ(veltar::BitReverse(0x1E), 0x78);
  EXPECT_EQ(veltar::BitReverse(0x73), 0xCE);
  EXPECT_EQ(veltar::BitReverse(0x1B), 0xD8);
  for (int value = 0; value < 256; ++value) {
    EXPECT_EQ(veltar::BitReverse(veltar::BitReverse(static_cast<uint8_t>(value))), value);
  }
}

class WriteVerify : public Program {};

// Family 2, pages of 64: "H" after every 64th byte, polls of "G" until the
// chip acknowledges again, then the next page's address; the chip holds
// every byte bit-reversed.
TEST_P(WriteVerify, PagesOf64WithPollsAndReaddressing) {
  veltar_test::VeltarRun box = Box("AT17LV512", "poll=2");
  std::vector<std::string> lines = DataRun(0x0000, 0x100);
  const std::vector<std::string> upper = DataRun(0x8000, 0x40);
  lines.insert(lines.end(), upper.begin(), upper.end());
  lines.push_back(EndRecord);
  box.WriteHex("in.hex", lines);
  const Result result = box.Run({"AT17LV512", "W", "WOV", "YES", "{dir}in.hex"});
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_TRUE(HasLine(result.out, WriteDone));
  EXPECT_EQ(CountSent(result, "R"), 0u) << "no verification with WOV";

  const std::vector<uint8_t> image = PatternImage(0x10000, {{0, 0x100}, {0x8000, 0x40}});
  EXPECT_EQ(box.Memory(0x10000), Reversed(image));

  const std::vector<std::string> sent = Sent(result);
  std::size_t at = memory_run::Find(result.wire, "P 01") + 1;
  for (uint32_t page = 0; page < 0x10000 / 64; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const uint32_t address = page * 64;
    const std::vector<std::string> addressing = {"G A6", "C " + Hex(address >> 16),
                                                 "C " + Hex(address >> 8), "C " + Hex(address)};
    // A new block addresses itself again after the page's re-addressing.
    const int times = address % 0x8000 == 0 && address != 0 ? 2 : 1;
    for (int time = 0; time < times; ++time) {
      for (const std::string& command : addressing) ASSERT_EQ(sent.at(at++), command);
    }
    for (uint32_t k = 0; k < 64; ++k) {
      ASSERT_EQ(sent.at(at++), "C " + Hex(veltar::BitReverse(image[address + k])));
    }
    ASSERT_EQ(sent.at(at++), "H");
    for (const char* reply : {"1B", "1B", "0D"}) {
      ASSERT_EQ(sent.at(at), "G A6");
      ASSERT_EQ(result.wire.at(at++).reply, reply);
    }
  }
  // The image end is addressed once more, and then programming mode left.
  EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(at), sent.end()),
            (std::vector<std::string>{"G A6", "C 01", "C 00", "C 00", "L", "y"}));
}

// A2=1 moves families 1 and 2 to 0xAE / 0xAF for the write and the
// verification; a chip at 0xAE does not answer 0xA6.
TEST_P(WriteVerify, A2AddressesTheChipAtAEAndAF) {
  for (const bool a2 : {true, false}) {
    SCOPED_TRACE(a2 ? "A2=1" : "without A2=1");
    veltar_test::VeltarRun box = Box("AT17LV65", "a2=1");
    box.WriteHex("in.hex", {hex_fixtures::Record(0, 0, {0x01, 0x80}), EndRecord});
    std::vector<std::string> args = {"AT17LV65", "W", "YES", "{dir}in.hex"};
    if (a2) args.insert(args.begin() + 1, "A2=1");
    const Result result = box.Run(args);
    std::set<std::string> buses;
    for (const std::string& command : Sent(result)) {
      if (command.rfind("G ", 0) == 0) buses.insert(command);
    }
    if (a2) {
      EXPECT_EQ(result.exitCode, 0) << result.out;
      EXPECT_EQ(buses, (std::set<std::string>{"G AE", "G AF"}));
      EXPECT_TRUE(HasLine(result.out, WriteDone));
      EXPECT_TRUE(HasLine(result.out, VerifyDone));
      const std::vector<uint8_t> memory = box.Memory(8192);
      EXPECT_EQ(memory[0], 0x80);
      EXPECT_EQ(memory[1], 0x01);
    } else {
      EXPECT_EQ(result.exitCode, 32);
      EXPECT_EQ(buses, (std::set<std::string>{"G A6"}));
      EXPECT_EQ(CountSent(result, "G A6"), 15u);
      EXPECT_FALSE(HasLine(result.out, WriteDone));
    }
  }
}

// A refused data byte stops the write, also when it ended a page: no "H"
// (whose poll would clear the fault), no success line, and +32.
TEST_P(WriteVerify, ARefusedByteEndingAPageStopsTheWrite) {
  // Two address bytes, then the page's 64 data bytes: the 66th "C".
  veltar_test::VeltarRun box = Box("AT17LV65", "reply=C#66:1B");
  box.WriteHex("in.hex", {EndRecord});
  const Result result = box.Run({"AT17LV65", "W", "YES", "{dir}in.hex"});
  EXPECT_EQ(result.exitCode, 32);
  const std::vector<std::string> sent = Sent(result);
  ASSERT_EQ(sent.size(), 4u + 3u + 64u + 1u);
  EXPECT_EQ(sent.back(), "L");
  EXPECT_EQ(CountSent(result, "H"), 0u);
  EXPECT_FALSE(HasLine(result.out, WriteDone));
  EXPECT_TRUE(HasLine(result.out, program_texts::ChipSummary));
}

// After a link fault no exchange can succeed: a page poll stops polling, and
// a verification does not offer to go on after its report.
TEST_P(WriteVerify, ALinkFaultEndsPollingAndVerificationAtOnce) {
  struct Case {
    std::string name;
    std::string options;
    std::vector<std::string> args;
    std::string keys;
    std::vector<std::string> tail;  // the last commands
  };
  const std::vector<Case> cases = {
      {"wrong reply to a page poll", "reply=G#2:41", {"W"}, "", {"C 00", "H", "G A6", "L"}},
      {"no reply to a read", "silent=R#5", {"V"}, "\x1b", {"R", "R", "L"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    veltar_test::VeltarRun box = Box("AT17LV65", c.options);
    box.SetMemory("AT17LV65", {{0, std::vector<uint8_t>(8192, 0x00)}});
    box.WriteHex("in.hex", {EndRecord});
    std::vector<std::string> args = {"AT17LV65"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("{dir}in.hex");
    const Result result = box.Run(args, c.keys);
    EXPECT_EQ(result.exitCode, 64) << result.out;
    const std::vector<std::string> sent = Sent(result);
    ASSERT_GE(sent.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(sent.end() - static_cast<std::ptrdiff_t>(c.tail.size()),
                                       sent.end()),
              c.tail);
    EXPECT_FALSE(HasLine(result.out, WriteDone));
    EXPECT_FALSE(HasLine(result.out, VerifyDone));
    EXPECT_EQ(result.out.find("Ошибка при сравнении"), result.out.rfind("Ошибка при сравнении"));
  }
}

// A difference at 0x12345 of a family-2 chip: the report with the low four
// digits, and the question; YES or Y stops there, another key or the end of
// input goes on to the second difference at 0x1F000. Either way the
// verification failed: 8 once, and no success line.
TEST_P(WriteVerify, TheMismatchReportAndItsAnswers) {
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::string keys;
    bool goesOn;
  };
  const std::vector<Case> cases = {
      {"YES", {"YES"}, "", false},
      {"key y", {}, "y", false},
      {"key n", {}, "nn", true},
      {"end of input", {}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    veltar_test::VeltarRun box = Box("AT17LV010");
    std::vector<uint8_t> chip(0x20000, 0x00);
    chip[0x12345] = 0x80;  // reads as 0x01
    chip[0x1F000] = 0x80;
    box.SetMemory("AT17LV010", {{0, chip}});
    box.WriteHex("in.hex", {EndRecord});
    std::vector<std::string> args = {"AT17LV010", "V"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back("{dir}in.hex");
    const Result result = box.Run(args, c.keys);
    EXPECT_EQ(result.exitCode, 8) << result.out;
    EXPECT_TRUE(HasLine(result.out,
                        " Ошибка при сравнении по адресу: 2345!\a\n"
                        " Ожидается: 00   Считано: 01\n"
                        " Прервать? ( Y - да, любая клавиша - нет )." +
                            c.keys.substr(0, 1)))
        << result.out;
    EXPECT_EQ(HasLine(result.out, " Ошибка при сравнении по адресу: F000!\a"), c.goesOn)
        << result.out;
    EXPECT_FALSE(HasLine(result.out, VerifyDone)) << result.out;
    EXPECT_EQ(CountSent(result, "R"), c.goesOn ? 0x20000u : 0x12346u);
    // Each block is read through 0xA7 and closed with "d" and "H".
    EXPECT_EQ(CountSent(result, "G A7"), c.goesOn ? 4u : 3u);
    EXPECT_EQ(CountSent(result, "d"), CountSent(result, "G A7"));
  }
}

// Without YES a bad checksum asks; going on and ignoring lets the file's
// later bad lines pass, and 1 is added once.
TEST_P(WriteVerify, TheChecksumDialogueGoesOnWhenAsked) {
  veltar_test::VeltarRun box = Box("AT17LV65");
  box.SetMemory("AT17LV65", {{0, std::vector<uint8_t>(8192, 0x00)}});
  box.WriteHex("in.hex", {":0100000000FE", ":0100010000FE", EndRecord});
  const Result result = box.Run({"AT17LV65", "V", "{dir}in.hex"}, "ny");
  EXPECT_EQ(result.exitCode, 1) << result.out;
  EXPECT_TRUE(HasLine(result.out, VerifyDone));
  EXPECT_TRUE(HasLine(result.out,
                      " Ошибка при контроле чётности в строке:\a\n"
                      " :0100000000FE\n"
                      " Прервать? ( Y - да, любая клавиша - нет ).n\n"
                      " Игнорировать ошибку в дальнейшем? ( Y - да, любая клавиша - нет ).y"));
  EXPECT_EQ(result.out.find("контроле чётности"), result.out.rfind("контроле чётности"));
}

TEST_P(WriteVerify, AnImageThatDoesNotFitTheMemoryBudgetIsNotAttempted) {
  veltar_test::VeltarRun box = Box("AT17LV002");
  box.WriteHex("in.hex", {EndRecord});
  const Result result =
      box.Run({"AT17LV002", "V", "YES", "{dir}in.hex"}, "", "", {{"TARVIK_MEMORY", "100000"}});
  EXPECT_EQ(result.exitCode, 128);
  EXPECT_TRUE(HasLine(result.out, " Недостаточно для размещения данных в ОП!\a"));
  EXPECT_EQ(Sent(result), (std::vector<std::string>{"F"}));
}

// The later record's bytes are stored over the earlier ones, as always, and
// the first such record is said once on stderr; the console and the exit code
// stay as they are.
TEST_P(WriteVerify, OverlappingRecordsAreSaidOnceOnStderr) {
  struct Case {
    const char* what;
    std::vector<std::string> records;
    std::string err;                                  // after "PROGRAM: FILE: "
    std::vector<std::pair<uint32_t, uint8_t>> bytes;  // what the chip holds there
  };
  using hex_fixtures::Record;
  const std::vector<Case> cases = {
      {"16 bytes at 0, 16 at 8",
       {Record(0, 0, std::vector<uint8_t>(16, 0x11)), Record(8, 0, std::vector<uint8_t>(16, 0x22))},
       "line 2: 8 bytes at 0x0008-0x000F overlap data loaded before; the later bytes are kept\n",
       {{0x07, 0x11}, {0x08, 0x22}, {0x17, 0x22}, {0x18, 0x00}}},
      {"the same record twice, then another overlap",
       {Record(0x100, 0, {1, 2}), Record(0x100, 0, {3, 4}), Record(0x101, 0, {5})},
       "line 2: 2 bytes at 0x0100-0x0101 overlap data loaded before (1 more elsewhere in the "
       "file too); the later bytes are kept\n",
       {{0x100, 3}, {0x101, 5}}},
      {"a segment record's data over data below it",
       {Record(0x1010, 0, {1, 2, 3}), Record(0, 2, {0x01, 0x00}), Record(0x0011, 0, {9})},
       "line 3: 1 byte at 0x1011 overlaps data loaded before; the later bytes are kept\n",
       {{0x1010, 1}, {0x1011, 9}, {0x1012, 3}}},
      {"records that touch do not overlap",
       {Record(0x10, 0, {7, 8}), Record(0, 0, std::vector<uint8_t>(16, 0x11))},
       "",
       {{0x0F, 0x11}, {0x10, 7}, {0x11, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    veltar_test::VeltarRun box = Box("AT17LV65");
    box.WriteHex("in.hex", hex_fixtures::Ended(c.records));
    const Result result = box.Run({"AT17LV65", "W", "YES", "{dir}in.hex"});
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(result.err, c.err.empty()
                              ? ""
                              : std::string(GetParam()) + ": " + box.Path("in.hex") + ": " + c.err);
    EXPECT_TRUE(HasLine(result.out, VerifyDone)) << result.out;
    EXPECT_EQ(result.out.find("overlaps"), std::string::npos);
    const std::vector<uint8_t> chip = Reversed(box.Memory(8192));
    for (const auto& [address, value] : c.bytes) EXPECT_EQ(chip[address], value) << address;
  }
}

VELTAR_BOTH_PROGRAMS(WriteVerify);

}  // namespace
