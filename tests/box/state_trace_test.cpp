// The chip's contents across runs (state file) and the wire trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "tests/box/box_link.h"
#include "tests/support/run_program.h"

namespace box_test {
namespace {

using testing_support::MakeTempDir;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Splits at newlines and drops them. A final newline adds no empty entry, so the sizes checked
// below are the numbers of lines in the file.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "A" with the address, high byte first: 0x0120 gives 01 20. Flash commands take it as a word
// address, EEPROM commands as a byte address.
std::string Addr(int word) {
  return B({'A', word >> 8, word & 0xFF});
}

// TIME [> HEX...] [< HEX[!F|!O]... @ TIME] [# NOTE], as the box documents it.
bool WellFormed(const std::string& line) {
  std::istringstream in(line);
  // Splitting at blanks discards the padding in front of the times.
  std::vector<std::string> t;
  for (std::string token; in >> token;) t.push_back(token);
  auto isTime = [](const std::string& s) {
    std::size_t dot = s.find('.');
    // Seven characters from the dot on means six decimals: in "1.000285" the dot is at 1 and the
    // size is 8.
    return dot != std::string::npos && dot > 0 && s.size() - dot == 7 &&
           std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(c) || c == '.'; });
  };
  auto isHex = [](const std::string& s, bool marked) {
    // The min keeps substr from throwing on a one-character token. "0D!F" splits into "0D" and
    // "!F", and such a mark is accepted only where marked is set, on reply bytes.
    std::string head = s.substr(0, 2), tail = s.substr(std::min<std::size_t>(2, s.size()));
    return head.size() == 2 &&
           std::all_of(head.begin(), head.end(),
                       [](char c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); }) &&
           (tail.empty() || (marked && (tail == "!F" || tail == "!O")));
  };
  std::size_t i = 0;
  if (t.empty() || !isTime(t[i++])) return false;
  if (i < t.size() && t[i] == ">") {
    std::size_t first = ++i;
    while (i < t.size() && isHex(t[i], false)) ++i;
    // A direction sign must be followed by at least one byte.
    if (i == first) return false;
  }
  if (i < t.size() && t[i] == "<") {
    std::size_t first = ++i;
    while (i < t.size() && isHex(t[i], true)) ++i;
    // The byte loop stops at "@", which is not hex. The size is tested before t[i + 1] is read, so
    // a line cut off after "@" is refused.
    if (i == first || i + 1 >= t.size() || t[i] != "@" || !isTime(t[i + 1])) return false;
    i += 2;
  }
  // Whatever follows "#" is free text and is not checked.
  return i == t.size() || t[i] == "#";
}

TEST(State, AvrChipSurvivesARunAndComesBack) {
  const std::string state = MakeTempDir() + "/m8.state";
  const std::string options = "model=avrisp,baud=115200,chip=ATMEGA8,state=" + state;
  {
    BoxLink link(options);
    link.Talk(B({'T', 0x76}) + "P");
    link.Talk(Addr(0x20) + B({'c', 0x0C, 'C', 0x94}) + Addr(0x20) + "m");
    link.Talk(Addr(5) + B({'D', 0x12}));
    link.Talk(B({':', 0xAC, 0xA0, 0xFF}));  // the box's fourth byte 00: low fuse 00
    // The standard box's "l" passes its byte as the fourth byte, where this
    // chip has LB1 in bit 0: writes blocked, reads allowed.
    link.Talk(B({'l', 0xFE}));
  }
  const std::vector<std::string> lines = Lines(ReadFile(state));
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "tarvik-box state 1");
  EXPECT_EQ(lines[1], "chip ATMEGA8");
  EXPECT_EQ(lines[2], "lock FE");
  EXPECT_EQ(lines[3], "fuses 00 D9");
  EXPECT_EQ(lines[4], "flash 000040 0C 94 FF FF FF FF FF FF FF FF FF FF FF FF FF FF");
  EXPECT_EQ(lines[5], "eeprom 000000 FF FF FF FF FF 12 FF FF FF FF FF FF FF FF FF FF");
  EXPECT_EQ(lines.size(), 6u);

  BoxLink again(options);
  again.Talk(B({'T', 0x76}) + "P");
  EXPECT_EQ(Hex(again.Talk(Addr(0x20) + "R")), Hex(kCr + B({0x94, 0x0C})));
  EXPECT_EQ(Hex(again.Talk(Addr(5) + "d")), Hex(kCr + B({0x12})));
  EXPECT_EQ(Hex(again.Talk(B({':', 0x50, 0x00, 0xFF}))), Hex(B({0x00}) + kCr));
  EXPECT_EQ(Hex(again.Talk(B({':', 0x58, 0xF7, 0xFF}))), Hex(B({0xFE}) + kCr));
}

TEST(State, BusMemoryKeepsBothBanksAndItsFields) {
  // With writetime=0 the second transfer is not refused while the first is being written.
  const std::string state = MakeTempDir() + "/c002.state";
  const std::string options = "chip=AT17LV002,writetime=0,state=" + state;
  {
    BoxLink link(options);
    link.Talk(B({'T', 0xC6, 'x', 'P', 0x01}));
    link.Talk(B({'G', 0xAE, 'C', 0x00, 'C', 0x00, 'C', 0x01, 'C', 0x5A, 'H'}));
    link.Talk(B({'G', 0xA6, 'C', 0x38, 'C', 0x00, 'C', 0x00, 'C', 0x00, 'H'}));
  }
  // The byte at address 1 behind 0xAE is saved at 020001, as the second bank follows the first
  // 0x20000 bytes. The field has its own line, and the blank first bank has none.
  EXPECT_EQ(ReadFile(state),
            "tarvik-box state 1\nchip AT17LV002\n"
            "memory 020000 FF 5A FF FF FF FF FF FF FF FF FF FF FF FF FF FF\n"
            "field 0 380000 00\n");
  BoxLink again(options);
  again.Talk(B({'T', 0xC6, 'x', 'P', 0x01}));
  // The address is set through the write address, then a repeated START with 0xAF turns to reading
  // without a STOP.
  again.Talk(B({'G', 0xAE, 'C', 0x00, 'C', 0x00, 'C', 0x01, 'G', 0xAF}));
  EXPECT_EQ(Hex(again.Talk("R")), "5A");
}

TEST(State, AFileNotTakenGivesABlankChipAndIsLeftAsItIs) {
  const std::string dir = MakeTempDir() + "/";
  const struct {
    std::string contents, warning;
  } cases[] = {
      {"tarvik-box state 1\nchip ATMEGA16\nflash 000000 00\n", "holds another chip"},
      {"tarvik-box state 1\nchip ATMEGA8\nflash 000000 00\nflash 00FFFF 00 00\n", "line 4"},
      {"something else\n", "not a box state file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents);
    WriteFile(dir + "x.state", c.contents);
    {
      testing::internal::CaptureStderr();
      BoxLink link("model=avrisp,baud=115200,chip=ATMEGA8,state=" + dir + "x.state");
      EXPECT_NE(testing::internal::GetCapturedStderr().find(c.warning), std::string::npos);
      link.Talk(B({'T', 0x76}) + "P");
      // FF FF also in the second case: the 00 from its valid line must not remain in the chip.
      EXPECT_EQ(Hex(link.Talk(Addr(0) + "R")), Hex(kCr + B({0xFF, 0xFF})));
      link.Talk(Addr(0) + B({'c', 0x00, 'C', 0x00}));
    }
    // Not saved over: a mistyped chip name must not wipe a saved chip.
    EXPECT_EQ(ReadFile(dir + "x.state"), c.contents);
  }
}

TEST(Trace, OneLinePerCommandWithTimesAndNotes) {
  const std::string trace = MakeTempDir() + "/wire.trace";
  {
    // The first command is dropped without a reply, so byte 1 sent to the PC is the CR answering
    // "T". That is the byte marked !F.
    BoxLink link("model=avrisp,baud=115200,chip=ATMEGA8,lineerror=framing@1,trace=" + trace);
    link.SetBaud(19200);
    link.Talk("F");
    link.SetBaud(115200);
    link.Talk(B({'T', 0x76}));
    link.Talk("s");
    link.Talk("A");  // incomplete when the run ends
    // While the box runs, the file holds whole lines only (the rest is
    // gathered and written out later).
    const std::string sofar = ReadFile(trace);
    EXPECT_TRUE(sofar.empty() || sofar.back() == '\n') << sofar;
  }
  const std::vector<std::string> lines = Lines(ReadFile(trace));
  // The header and one line for each of the four commands, including the dropped and the
  // incomplete one.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0],
            "# emulated box on COM1, model avrisp, chip ATMEGA8, listening at 115200 baud");
  EXPECT_EQ(lines[1], "   1.000000 > 46 # dropped: line at 19200 baud, box listens at 115200");
  // "T" sent at 1 s, reply CR after 3 bytes of wire time.
  EXPECT_EQ(lines[2], "   1.000000 > 54 76 < 0D!F @    1.000285");
  // Without "P" the chip is not listening: the signature reads as open lines.
  EXPECT_EQ(lines[3], "   1.000285 > 73 < FF FF FF @    1.000665");
  EXPECT_EQ(lines[4], "   1.000665 > 41 # incomplete");
  // Starts at 1 because the header has no time.
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(WellFormed(lines[i])) << lines[i];
}

}  // namespace
}  // namespace box_test
