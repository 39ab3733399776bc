// Files of the field's tools: firmware from avr-gcc and avr-objcopy is written
// and verified, srec_cat's linear-address files land where they belong, and
// what tarvik reads out converts back to the chip's bytes, also above 64 KB
// with the README's srec_cat command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/memory_run.h"
#include "tests/support/program_texts.h"

namespace {

using memory_run::BoxRun;
using memory_run::HasLine;

bool ToolPresent(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

#define REQUIRE_TOOLS(...)                                               \
  for (const char* tool : {__VA_ARGS__}) {                               \
    if (!ToolPresent(tool)) GTEST_SKIP() << tool << " is not installed"; \
  }

void Shell(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::vector<uint8_t> Bytes(const std::string& path) {
  const std::string text = testing_support::ReadFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A small program with a table placed at farAddress (0 for none).
void BuildFirmware(const BoxRun& box, const std::string& mcu, uint32_t farAddress) {
  testing_support::WriteFile(
      box.Path("fw.c"),
      "#include <avr/io.h>\n"
      "const char far_table[] __attribute__((section(\".far_table\"), used)) =\n"
      "    \"a table in the upper flash\";\n"
      "int main(void) {\n"
      "  DDRB = 0xFF;\n"
      "  for (;;) PORTB ^= 0xFF;\n"
      "}\n");
  std::string sections = "-j .text -j .data";
  std::string link;
  if (farAddress != 0) {
    sections += " -j .far_table";
    link = " -Wl,--section-start=.far_table=0x" + [&] {
      char text[16];
      std::snprintf(text, sizeof text, "%X", farAddress);
      return std::string(text);
    }();
  }
  Shell("cd " + box.Dir() + " && avr-gcc -mmcu=" + mcu + " -Os -o fw.elf fw.c" + link +
        " && avr-objcopy -O ihex " + sections + " fw.elf fw.hex" +
        " && avr-objcopy -O binary --gap-fill 0xFF " + sections + " fw.elf fw.bin");
}

TEST(Interop, AvrGccFirmwareIsWrittenAndVerified) {
  REQUIRE_TOOLS("avr-gcc", "avr-objcopy");
  BoxRun box("model=tarvik,chip=ATMEGA8");
  BuildFirmware(box, "atmega8", 0);
  const memory_run::Result run = box.Run({"ATMEGA8", "W", "F", "YES", box.Path("fw.hex")});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(HasLine(run.out, program_texts::VerifyDone)) << run.out;
  const std::vector<uint8_t> image = Bytes(box.Path("fw.bin"));
  ASSERT_FALSE(image.empty());
  std::vector<uint8_t> chip = memory_run::StateMemory(box.StatePath(), "flash", 8192);
  EXPECT_EQ(std::vector<uint8_t>(chip.begin(), chip.begin() + image.size()), image);
  EXPECT_EQ(std::count(chip.begin() + image.size(), chip.end(), 0xFF),
            static_cast<long>(chip.size() - image.size()));
}

TEST(Interop, ImageAbove64KLandsAtItsAddresses) {
  REQUIRE_TOOLS("avr-gcc", "avr-objcopy", "srec_cat");
  BoxRun box("model=tarvik,chip=ATMEGA128");
  BuildFirmware(box, "atmega128", 0x10100);
  // avr-objcopy reaches the upper 64 KB with a segment record (type 02),
  // srec_cat with a linear one of value 0x0001 (type 04).
  ASSERT_NE(testing_support::ReadFile(box.Path("fw.hex")).find(":020000021000EC"),
            std::string::npos);
  Shell("cd " + box.Dir() + " && srec_cat fw.hex -intel -o linear.hex -intel");
  ASSERT_NE(testing_support::ReadFile(box.Path("linear.hex")).find(":020000040001F9"),
            std::string::npos);
  const std::vector<uint8_t> image = Bytes(box.Path("fw.bin"));
  ASSERT_EQ(image.size(), 0x10100u + sizeof("a table in the upper flash"));
  for (const char* file : {"fw.hex", "linear.hex"}) {
    SCOPED_TRACE(file);
    std::remove(box.StatePath().c_str());
    const memory_run::Result run = box.Run({"ATMEGA128", "W", "F", "YES", box.Path(file)});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(HasLine(run.out, program_texts::VerifyDone)) << run.out;
    const std::vector<uint8_t> chip = memory_run::StateMemory(box.StatePath(), "flash", 0x20000);
    EXPECT_EQ(std::vector<uint8_t>(chip.begin(), chip.begin() + image.size()), image);
    EXPECT_EQ(std::string(chip.begin() + 0x10100, chip.begin() + 0x10100 + 26),
              "a table in the upper flash");
  }
}

TEST(Interop, ReadFileConvertsToTheChipsBytes) {
  REQUIRE_TOOLS("avr-gcc", "avr-objcopy", "srec_cat");
  BoxRun box("model=tarvik,chip=ATMEGA8");
  BuildFirmware(box, "atmega8", 0);
  ASSERT_EQ(box.Run({"ATMEGA8", "W", "F", "YES", "WOV", box.Path("fw.hex")}).exitCode, 0);
  const memory_run::Result run = box.Run({"ATMEGA8", "R", "F", "YES", box.Path("READ.HEX")});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  Shell("cd " + box.Dir() + " && srec_cat READ.HEX -intel -o read.bin -binary");
  EXPECT_EQ(Bytes(box.Path("read.bin")), memory_run::StateMemory(box.StatePath(), "flash", 8192));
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
    Shell("cd " + box.Dir() + " && bash -c '" + conversion +
          "standard_hex READ.HEX standard.hex' && objcopy -I ihex -O binary standard.hex "
          "standard.bin");
    EXPECT_EQ(Bytes(box.Path("standard.bin")), file);

    const memory_run::Result verify = box.Run(inDir(c.verify));
    EXPECT_EQ(verify.exitCode, 0) << verify.out;
    EXPECT_TRUE(HasLine(verify.out, program_texts::VerifyDone)) << verify.out;
  }
}

}  // namespace
