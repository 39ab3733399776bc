// Builds a CP866 help file from its UTF-8 source. A source line that holds
// only "~~~" becomes the page-break line (the single byte 0xFF).
#include <fstream>
#include <iostream>
#include <string>

#include "platform/codepage.h"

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
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string converted = line == "~~~" ? std::string("\xFF") : Utf8ToCp866(line);
    if (converted.size() > 79) {
      std::cerr << argv[1] << ":" << number << ": line longer than 79 characters\n";
      return 1;
    }
    out << converted << "\r\n";
  }
  return out ? 0 : 1;
}
