// tarvik's help pages fit an 80x24 terminal together with the pager's prompt.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/run_program.h"

namespace {

// Characters, not bytes: the text is UTF-8 in the source.
std::size_t Width(const std::string& line) {
  std::size_t width = 0;
  for (unsigned char c : line) width += (c & 0xC0) != 0x80;
  return width;
}

TEST(HelpPages, EveryPageFitsTheScreen) {
  std::istringstream in(
      testing_support::ReadFile(testing_support::SourceDir() + "/data/TARVIK.HLP.txt"));
  int page = 1;
  int lines = 0;
  for (std::string line; std::getline(in, line);) {
    if (line == "~~~") {
      ++page;
      lines = 0;
      continue;
    }
    ++lines;
    EXPECT_LE(lines, 22) << "page " << page;
    EXPECT_LE(Width(line), 79u) << "page " << page << ": " << line;
  }
  EXPECT_EQ(page, 6);
}

}  // namespace
