// Loads one Intel HEX file with the programs' own reader and nothing else, so
// that the loader can be timed against other tools reading the same file.
// Prints the image size; exit code 1 when the load failed.
#include <cstdio>
#include <string_view>

#include "common/run_state.h"
#include "platform/dos_file.h"
#include "tarvik/hex_reader.h"

int main(int argc, char** argv) {
  using namespace tarvik;
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (argc == 2 && (first == "--help" || first == "-h")) {
    std::printf(
        "usage: hex-load FILE.hex\n"
        "Loads FILE.hex with the programs' own reader and prints the image size;\n"
        "exit code 1 when the load failed.\n");
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: hex-load FILE.hex\n");
    return 2;
  }
  DosTextFile file;
  if (!file.OpenForReading(argv[1])) {
    std::fprintf(stderr, "hex-load: cannot open %s\n", argv[1]);
    return 1;
  }
  LoadHexFile(file);
  file.Close();
  std::printf("%u bytes\n", static_cast<unsigned>(ImageSize));
  const bool failed = StopFlag;
  FreeBlockList(BlockList);
  return failed ? 1 : 0;
}
