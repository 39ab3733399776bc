// The part of the test support that is the same on every host: the tree's
// places and whole files read and written. Temporary directories and
// starting programs are each host's own (run_program.cpp).
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/run_program.h"

namespace testing_support {

std::string BuildDir() {
  return TARVIK_BUILD_DIR;
}
std::string SourceDir() {
  return TARVIK_SOURCE_DIR;
}
std::string DataDir() {
  return BuildDir() + "/data/";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

}  // namespace testing_support
