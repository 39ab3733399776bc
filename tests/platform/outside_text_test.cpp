// Text that comes from outside the program (the box's replies, lines of the
// files it reads) reaches the console with its control characters shown as
// pictures: an escape sequence in a file cannot clear a screen or move a cursor.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"

namespace {

// Control bytes other than TAB, LF, CR and BEL.
std::string ControlBytes(const std::string& text) {
  std::string found;
  for (char c : text) {
    // Plain char may be signed, and the bytes of the UTF-8 pictures lie above 0x7F. Without the
    // cast, 0xE2, the first byte of "␛", could become -30, pass the test for below 0x20 and be
    // reported as a control byte.
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 || byte == 0x7F) && c != '\t' && c != '\n' && c != '\r' && c != '\a') {
      found += c;
    }
  }
  return found;
}

TEST(OutsideTextTest, ControlCharactersAreShownNotObeyed) {
  // ESC [2J clears a terminal's screen, \b is backspace and \x7f is DEL. Only these three control
  // bytes turn into pictures; the printable "[2J" stays as it is, which gives the text in shown.
  const std::string hostile = "\x1b[2J\b\x7f";
  const std::string shown = "␛[2J␈␡";
  std::string dir = testing_support::MakeTempDir() + "/";
  testing_support::WriteFile(dir + "TARVIK.HLP", "help " + hostile + "\r\n");
  // The record announces two data bytes: 01 is the first, and the hostile text stands where the
  // second belongs, ahead of the checksum FB.
  testing_support::WriteFile(dir + "BAD.HEX", ":0200000001" + hostile + "FB\r\n:00000001FF\r\n");
  struct Case {
    const char* what;
    testing_support::ProgramRun run;
  };
  for (const Case& c : {
           Case{"a line of the help file", {"tarvik", {}, {{"TARVIKDIR", dir}}, "x"}},
           Case{"the box's name and version",
                {"tarvik", {"RS232"}, {{"TARVIK_COM1", "emu:version=1.7" + hostile}}, ""}},
           Case{"a HEX line with a checksum error",
                {"tarvik",
                 {"atmega8", "yes", "w", "f", dir + "BAD.HEX"},
                 {{"TARVIK_COM1", "emu:chip=ATMEGA8"}},
                 ""}},
       }) {
    SCOPED_TRACE(c.what);
    testing_support::ProgramResult result = testing_support::RunProgram(c.run);
    // Both checks are needed: the first fails if the text was dropped instead of shown, the second
    // if a raw control byte got out anywhere else in the output.
    EXPECT_NE(result.out.find(shown), std::string::npos) << result.out;
    EXPECT_EQ(ControlBytes(result.out), "") << result.out;
  }
}

TEST(OutsideTextTest, MessagesOnStderrShowControlCharactersToo) {
  const std::string hostile = "\x1b[2J";
  const std::string shown = "␛[2J";
  const std::string dir = testing_support::MakeTempDir() + "/";
  // A lone end record, whose bytes 00 00 00 01 FF add up to 0x100, so its checksum holds and the
  // memory budget case has a well-formed file to name.
  testing_support::WriteFile(dir + "fw.hex", ":00000001FF\r\n");
  struct Case {
    const char* what;
    testing_support::ProgramRun run;
  };
  for (const Case& c : {
           Case{"an option the box does not know",
                {"tarvik", {"RS232", "yes"}, {{"TARVIK_COM1", "emu:chip=" + hostile}}, ""}},
           Case{"a trace file the box cannot create",
                {"tarvik",
                 {"RS232", "yes"},
                 {{"TARVIK_COM1", "emu:trace=" + dir + "none/" + hostile}},
                 ""}},
           Case{"a HEX file that is not there",
                {"tarvik",
                 {"atmega8", "yes", "w", "f", dir + hostile},
                 {{"TARVIK_COM1", "emu:chip=ATMEGA8"}},
                 ""}},
           Case{"a memory budget that is not a number",
                {"tarvik",
                 {"atmega8", "yes", "w", "f", dir + "fw.hex"},
                 {{"TARVIK_COM1", "emu:chip=ATMEGA8"}, {"TARVIK_MEMORY", "1" + hostile}},
                 ""}},
       }) {
    SCOPED_TRACE(c.what);
    testing_support::ProgramResult result = testing_support::RunProgram(c.run);
    EXPECT_NE(result.err.find(shown), std::string::npos) << result.err;
    // The newline that ends a message passes, since ControlBytes leaves out TAB, LF, CR and BEL.
    EXPECT_EQ(ControlBytes(result.err), "") << result.err;
  }
}

}  // namespace
