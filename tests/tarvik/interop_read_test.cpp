// What tarvik and veltar read out converts back to the chip's bytes with the
// field's tools, also above 64 KB with the README's srec_cat command.
// Linux-only: each check runs a tool on the file the program has just
// written, and a Windows process under Wine can start a Linux tool but not
// wait for it or learn its exit status. scripts/test-windows.sh compares the
// Windows build's read files byte for byte with the Linux build's instead.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/hex_fixtures.h"
#include "tests/support/memory_run.h"
#include "tests/support/program_texts.h"
#include "tests/tarvik/interop_tools.h"

namespace {

using memory_run::BoxRun;
using memory_run::HasLine;

TEST(Interop, ReadFileConvertsToTheChipsBytes) {
  REQUIRE_TOOLS("avr-gcc", "avr-objcopy", "srec_cat");
  BoxRun box("model=tarvik,chip=ATMEGA8");
  const std::string firmware = interop::FirmwareDir(box, "atmega8");
  ASSERT_EQ(box.Run({"ATMEGA8", "W", "F", "YES", "WOV", firmware + "/fw.hex"}).exitCode, 0);
  const memory_run::Result run = box.Run({"ATMEGA8", "R", "F", "YES", box.Path("READ.HEX")});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  interop::Shell("cd " + box.Dir() + " && srec_cat READ.HEX -intel -o read.bin -binary");
  EXPECT_EQ(interop::Bytes(box.Path("read.bin")),
            memory_run::StateMemory(box.StatePath(), "flash", 8192));
}

// The README's shell function that turns a read file into a standard one.
std::string GuideConversion() {
  const std::string readme = testing_support::ReadFile(testing_support::SourceDir() + "/README.md");
  const std::size_t from = readme.find("standard_hex() {");
  const std::size_t to = readme.find("\n}\n", from);
  return from == std::string::npos || to == std::string::npos ? ""
                                                              : readme.substr(from, to + 3 - from);
}

// Above 64 KB a read file carries the programs' own extended-address records
// (value = base / 256); after the conversion every byte lies at its address
// for a standard tool (objcopy), and the programs verify the chip against it.
TEST(Interop, ReadFilesAbove64KConvertWithTheGuidesCommand) {
  REQUIRE_TOOLS("srec_cat", "objcopy");
  const std::string conversion = GuideConversion();
  ASSERT_NE(conversion, "") << "no standard_hex() in README.md";
  struct Case {
    const char* program;
    const char* chip;
    const char* memory;  // the state file's tag
    uint32_t size;
    bool reversed;  // veltar moves each byte bit-reversed between file and chip
    std::vector<std::string> read, verify;
  };
  for (const Case& c : {
           Case{"tarvik",
                "ATMEGA128",
                "flash",
                0x20000,
                false,
                {"ATMEGA128", "R", "F", "YES", "READ.HEX"},
                {"ATMEGA128", "V", "F", "YES", "standard.hex"}},
           Case{"veltar",
                "AT17LV002",
                "memory",
                0x40000,
                true,
                {"AT17LV002", "YES", "R", "READ.HEX"},
                {"AT17LV002", "YES", "V", "standard.hex"}},
       }) {
    SCOPED_TRACE(c.chip);
    BoxRun box(std::string("model=tarvik,chip=") + c.chip, c.program);
    // Runs below, across and above each 64 KB boundary, and at the very end.
    std::map<uint32_t, std::vector<uint8_t>> runs;
    for (uint32_t at : {0x00000u, 0x0FFF8u, 0x10100u, 0x1FFF0u, 0x2ABC0u, 0x3FFF0u}) {
      if (at < c.size) runs[at] = hex_fixtures::Pattern(at, 16);
    }
    memory_run::WriteState(box.StatePath(), c.chip, {{c.memory, runs}});
    std::vector<uint8_t> file = memory_run::StateMemory(box.StatePath(), c.memory, c.size);
    if (c.reversed) {
      for (uint8_t& byte : file) {
        uint8_t mirrored = 0;
        for (int bit = 0; bit < 8; ++bit) mirrored |= ((byte >> bit) & 1) << (7 - bit);
        byte = mirrored;
      }
    }

    // The file names are the run directory's.
    auto inDir = [&](std::vector<std::string> args) {
      args.back() = box.Path(args.back());
      return args;
    };
    const memory_run::Result read = box.Run(inDir(c.read));
    ASSERT_EQ(read.exitCode, 0) << read.out;
    ASSERT_NE(testing_support::ReadFile(box.Path("READ.HEX")).find(hex_fixtures::SecondSegment),
              std::string::npos);
    interop::Shell("cd " + box.Dir() + " && bash -c '" + conversion +
                   "standard_hex READ.HEX standard.hex' && objcopy -I ihex -O binary standard.hex "
                   "standard.bin");
    EXPECT_EQ(interop::Bytes(box.Path("standard.bin")), file);

    const memory_run::Result verify = box.Run(inDir(c.verify));
    EXPECT_EQ(verify.exitCode, 0) << verify.out;
    EXPECT_TRUE(HasLine(verify.out, program_texts::VerifyDone)) << verify.out;
  }
}

}  // namespace
