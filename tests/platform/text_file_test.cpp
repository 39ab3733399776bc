// Reading text files line by line: a line ends at LF, a CR before it is
// dropped, a line is cut to 255 bytes and the rest of it skipped, wherever
// the file's reads happen to split it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::MakeTempDir;
using testing_support::WriteFile;

std::vector<std::string> ReadAll(const std::string& text) {
  const std::string path = MakeTempDir() + "/IN.TXT";
  WriteFile(path, text);
  DosTextFile file;
  EXPECT_TRUE(file.OpenForReading(path));
  std::vector<std::string> lines;
  while (!file.AtEnd()) lines.push_back(file.ReadLine());
  // Past the end every read is an empty line, and the end stays the end.
  EXPECT_EQ(file.ReadLine(), "");
  EXPECT_TRUE(file.AtEnd());
  return lines;
}

TEST(TextFileTest, LinesEndAtLfWithoutTheirCrAndAreCutTo255Bytes) {
  const std::string x255(255, 'x');
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  };
  for (const Case& c : {
           Case{"LF and CR LF ends, an empty line, a last line without LF",
                "a\r\nb\n\r\n\nc",
                {"a", "b", "", "", "c"}},
           Case{"a CR inside a line stays, one at the end of the file goes",
                "a\rb\r\r\nc\r",
                {"a\rb\r", "c"}},
           Case{"255 bytes and CR LF", x255 + "\r\n" + "next\n", {x255, "next"}},
           Case{"256 bytes: the last one cut", x255 + "y\r\nnext\n", {x255, "next"}},
           Case{"a CR kept as the 255th byte",
                std::string(254, 'x') + "\r\r\n",
                {std::string(254, 'x') + "\r"}},
           Case{"the rest of a long line skipped up to its LF",
                x255 + std::string(300000, 'z') + "\r\nnext\r\n",
                {x255, "next"}},
           Case{"a long last line without LF", x255 + std::string(300000, 'z'), {x255}},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadAll(c.text), c.lines);
  }
}

// Lines of every length, with CR LF, LF and stray CRs, in a file many reads
// long: each line as the rules make it, whichever read it starts or ends in
// (a CR LF split between two reads included).
TEST(TextFileTest, LinesSplitBetweenReadsComeOutWhole) {
  std::string text;
  std::vector<std::string> expected;
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  while (text.size() < 600000) {
    std::string line(next(400), 'a');
    for (char& ch : line) ch = next(16) == 0 ? '\r' : static_cast<char>('a' + next(26));
    const bool crLf = next(2) == 0;
    text += line + (crLf ? "\r\n" : "\n");
    // One CR before the LF goes, whether it was meant as a CR LF or not.
    if (!crLf && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 255) line.resize(255);
    expected.push_back(line);
  }
  EXPECT_EQ(ReadAll(text), expected);
}

TEST(TextFileTest, RewindStartsAgainAfterTheEnd) {
  const std::string path = MakeTempDir() + "/IN.TXT";
  WriteFile(path, "first\r\nsecond\r\n");
  DosTextFile file;
  ASSERT_TRUE(file.OpenForReading(path));
  EXPECT_EQ(file.ReadLine(), "first");
  EXPECT_EQ(file.ReadLine(), "second");
  EXPECT_TRUE(file.AtEnd());
  file.Rewind();
  EXPECT_FALSE(file.AtEnd());
  EXPECT_EQ(file.ReadLine(), "first");
  // A second file through the same object starts with nothing of the first.
  const std::string other = MakeTempDir() + "/OTHER.TXT";
  WriteFile(other, "other\n");
  ASSERT_TRUE(file.OpenForReading(other));
  EXPECT_EQ(file.ReadLine(), "other");
  EXPECT_TRUE(file.AtEnd());
}

}  // namespace
