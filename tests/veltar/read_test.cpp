// Reading the chip into an Intel HEX file, for both programs: the file's
// lines, the default name, the end after a failed exchange.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_texts.h"
#include "tests/support/read_target.h"
#include "tests/support/run_program.h"
#include "tests/veltar/veltar_run.h"

namespace {

using hex_fixtures::Record;
using veltar_test::CountSent;
using veltar_test::HasLine;
using veltar_test::Program;
using veltar_test::Result;
using veltar_test::Sent;

std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(testing_support::ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    EXPECT_FALSE(line.empty() || line.back() != '\r') << "every line ends with CR LF";
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

class ReadToHex : public Program {};

// A family-1 chip of 0x8000 bytes: 2048 records of 16, no extended-address
// line, the end record; bytes are bit-reversed on their way into the file.
TEST_P(ReadToHex, AFamily1ChipOf0x8000Bytes) {
  veltar_test::VeltarRun box = Box("AT17LV256");
  std::vector<uint8_t> chip(0x8000, 0xFF);
  for (int k = 0; k < 16; ++k) chip[k] = 0x80;
  chip[0x7FFF] = 0x1E;
  box.SetMemory("AT17LV256", {{0, chip}});
  const Result result = box.Run({"AT17LV256", "R", "YES", "{dir}Named.hex"});
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_TRUE(HasLine(result.out, program_texts::ReadDone));
  const std::vector<std::string> lines = FileLines(box.Path("Named.hex"));
  ASSERT_EQ(lines.size(), 2049u);
  EXPECT_EQ(lines[0], ":1000000001010101010101010101010101010101E0");
  EXPECT_EQ(lines[1], Record(0x0010, 0, std::vector<uint8_t>(16, 0xFF)));
  std::vector<uint8_t> last(16, 0xFF);
  last[15] = 0x78;
  EXPECT_EQ(lines[2047], Record(0x7FF0, 0, last));
  EXPECT_EQ(lines[2048], ":00000001FF");
  EXPECT_EQ(CountSent(result, "R"), 0x8000u);
  // Addressed once at 0, then read; "d" and "H" close the read.
  EXPECT_EQ(veltar_test::SentFrom(result, "G A6", 5),
            (std::vector<std::string>{"G A6", "C 00", "C 00", "G A7", "R"}));
  const std::vector<std::string> sent = Sent(result);
  EXPECT_EQ(std::vector<std::string>(sent.end() - 5, sent.end()),
            (std::vector<std::string>{"R", "d", "H", "L", "y"}));
}

TEST_P(ReadToHex, WithoutAFileNameTheReadGoesToReadCInTheDatabaseDirectory) {
  veltar_test::VeltarRun box = Box("AT17LV65", "a2=1");
  const Result result = box.Run({"AT17LV65", "A2=1", "YES", "R"});
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(FileLines(box.Path("READ_C.HEX")).size(), 8192u / 16 + 1);
  EXPECT_EQ(CountSent(result, "G AE") + CountSent(result, "G AF"), 2u);
}

// ESC while the first reply is awaited, or in the third record: the file the
// read was to replace is as it was (none is created where there was none),
// and nothing more goes to a box that did not answer but the end of
// programming mode.
TEST_P(ReadToHex, EscLeavesTheTargetAsItWas) {
  for (const char* silent : {"silent=R#1", "silent=R#40"}) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::string(silent) + (existing ? ", over an earlier read" : ", no file"));
      veltar_test::VeltarRun box = Box("AT17LV65", silent);
      if (existing) {
        box.WriteHex("out.hex", {Record(0, 0, {0x01, 0x80}), hex_fixtures::EndRecord});
      }
      const testing_support::ReadTarget target(box.Path(""), "out.hex");
      const Result result = box.Run({"AT17LV65", "R", "YES", "{dir}out.hex"}, "\x1b");
      EXPECT_EQ(result.exitCode, 64);
      target.ExpectUnchanged();
      EXPECT_TRUE(HasLine(result.out, " Ошибка при выполнении команды \"R\""));
      EXPECT_FALSE(HasLine(result.out, program_texts::ReadDone));
      const std::vector<std::string> sent = Sent(result);
      EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()),
                (std::vector<std::string>{"R", "L"}));
    }
  }
}

// A reply of 27 to "R" is data, not a refusal.
TEST_P(ReadToHex, Reply27ToRIsData) {
  veltar_test::VeltarRun box = Box("AT17LV65", "reply=R#1:1B");
  const Result result = box.Run({"AT17LV65", "R", "YES", "{dir}out.hex"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  std::vector<uint8_t> first(16, 0xFF);
  first[0] = 0xD8;
  EXPECT_EQ(FileLines(box.Path("out.hex"))[0], Record(0, 0, first));
}

// A size that is not a multiple of 16 ends at the first record end past it.
TEST_P(ReadToHex, ASizeOffTheRecordLengthEndsAtTheNextRecordEnd) {
  veltar_test::VeltarRun box = Box("AT17LV65");
  testing_support::WriteFile(box.Path("FEATURE.CFG"),
                             "DEVICE ODD40\n code: $C1\n family: 1\n size: 40\n page: 8\n");
  const Result result = box.Run({"ODD40", "R", "YES", "{dir}out.hex"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  const std::vector<std::string> lines = FileLines(box.Path("out.hex"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].substr(0, 9), ":10002000");
  EXPECT_EQ(CountSent(result, "R"), 48u);
}

VELTAR_BOTH_PROGRAMS(ReadToHex);

}  // namespace
