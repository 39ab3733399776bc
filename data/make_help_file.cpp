// Builds a CP866 help file from its UTF-8 source. A source line that holds
// only "~~~" becomes the page-break line (the single byte 0xFF). Every page
// must fit an 80x24 terminal together with the pager's prompt: lines of at
// most 79 characters, pages of at most 22 lines.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/codepage.h"

namespace {

constexpr std::size_t kLongestLine = 79;
constexpr int kLongestPage = 22;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_help_file SOURCE.txt TARGET.HLP\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  if (!in || !out) {
    std::cerr << "make_help_file: cannot open " << (!in ? argv[1] : argv[2]) << "\n";
    return 1;
  }
  // A half-written target must not look up to date to the next build.
  auto fail = [&](int lineNumber, const std::string& why) {
    std::cerr << argv[1] << ":" << lineNumber << ": " << why << "\n";
    out.close();
    std::remove(argv[2]);
    return 1;
  };
  std::string line;
  int number = 0;
  int pageStart = 1;
  int pageLines = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line == "~~~") {
      out << "\xFF\r\n";
      pageStart = number + 1;
      pageLines = 0;
      continue;
    }
    std::string converted = Utf8ToCp866(line);
    if (converted.size() > kLongestLine) return fail(number, "line longer than 79 characters");
    if (++pageLines > kLongestPage) {
      return fail(number, "page of line " + std::to_string(pageStart) + " longer than 22 lines");
    }
    out << converted << "\r\n";
  }
  if (!out) {
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
