/*
 * Checks the text helpers and the progress display. The helpers are called directly and compared
 * with fixed results. The progress test has to catch console output, so it swaps descriptor 1 for
 * a pipe around each group of calls and reads the pipe afterwards. It also depends on a call count
 * that lasts from one call to the next.
 */
#include "common/text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/progress.h"
#include "platform/console.h"

namespace {

TEST(TextTest, HexConversions) {
  EXPECT_EQ(ByteToHex(0x0F), "0F");
  EXPECT_EQ(ByteToHex(0xA5), "A5");
  EXPECT_EQ(WordToHex(0x00FF), "00FF");
  EXPECT_EQ(WordToHex(0xFF00), "FF00");
  struct Case {
    char high, low;
    uint8_t value;
  };
  // 'G' carries on after 'F' as 16, giving 0x10; '*' gives -6, which wraps to 0xFA in a byte.
  for (Case c :
       {Case{'F', 'F', 0xFF}, Case{'0', '0', 0x00}, Case{'9', 'A', 0x9A},
        // Lower-case digits are the digits they are.
        Case{'a', '1', 0xA1}, Case{'0', 'a', 0x0A}, Case{'f', 'f', 0xFF}, Case{'c', 'D', 0xCD},
        // Anything else keeps the plain arithmetic: '*' is 0x2A - 0x30.
        Case{'0', 'G', 0x10}, Case{'0', '*', 0xFA}}) {
    SCOPED_TRACE((std::string{c.high, c.low}));
    EXPECT_EQ(HexPairToByte(c.high, c.low), c.value);
  }
  // Positions count from 1: position 2 is the "10" right after the colon.
  EXPECT_EQ(HexByteAt(":10010000", 2), 0x10);
  EXPECT_EQ(HexByteAt(":10010000", 4), 0x01);
}

// A separator that ends the line does not count, so "size 12 " gives "12 " with its space; a line
// without separators comes back whole.
TEST(TextTest, LastTokenTakesTheTextAfterTheLastSeparator) {
  struct Case {
    const char* line;
    const char* token;
  };
  for (Case c : {Case{"FLASH: 8192", "8192"}, Case{"page mask\t$7F", "$7F"}, Case{"SPIEN:5", "5"},
                 Case{"a b c", "c"}, Case{"size 12 ", "12 "}, Case{"$2000", "$2000"}}) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(LastToken(c.line), c.token);
  }
}

TEST(TextTest, UpperCaseTouchesOnlyLatinLetters) {
  EXPECT_EQ(UpperCase("atmega163l"), "ATMEGA163L");
  // CP866 Cyrillic stays as it is.
  EXPECT_EQ(UpperCase("\xA0\xE0z"), "\xA0\xE0Z");
}

// Collects what the console writes to standard output.
class StdoutCapture {
 public:
  // Output still buffered is flushed first, or it would land in the pipe. Closing fds[1] leaves
  // descriptor 1 as the only write end.
  StdoutCapture() {
    platform::FlushConsole();
    fflush(stdout);
    saved_ = dup(1);
    int fds[2];
    if (pipe(fds) == 0) {
      dup2(fds[1], 1);
      close(fds[1]);
      read_ = fds[0];
    }
  }
  // Call exactly once: it restores standard output and closes both saved descriptors. Restoring
  // closes the last write end, which lets the read loop reach end of file.
  std::string Take() {
    platform::FlushConsole();
    dup2(saved_, 1);
    close(saved_);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(read_, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<size_t>(n));
    close(read_);
    return text;
  }

 private:
  int saved_ = -1;
  int read_ = -1;
};

// Each round makes 31 silent calls and one that prints its own argument, so the count must start
// at a multiple of 32. The fifth round shows the four marks starting over.
TEST(ProgressTest, PrintsOnEvery32ndCallWithATurningMark) {
  std::string printed[5];
  for (int round = 0; round < 5; ++round) {
    StdoutCapture capture;
    for (int call = 1; call <= 31; ++call) ProgressTick(0x12345678);
    EXPECT_EQ(capture.Take(), "") << "calls before the 32nd print nothing";
    StdoutCapture tick;
    ProgressTick(0x0001ABCD);
    printed[round] = tick.Take();
  }
  EXPECT_EQ(printed[0], " 0001ABCD  /\r");
  EXPECT_EQ(printed[1], " 0001ABCD  -\r");
  EXPECT_EQ(printed[2], " 0001ABCD  \\\r");
  EXPECT_EQ(printed[3], " 0001ABCD  |\r");
  EXPECT_EQ(printed[4], " 0001ABCD  /\r");
}

}  // namespace
