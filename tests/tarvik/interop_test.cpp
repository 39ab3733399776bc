// Files of the field's tools: firmware from avr-gcc and avr-objcopy is written
// and verified, srec_cat's linear-address files land where they belong, and
// what tarvik reads out converts back to the chip's bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tarvik/memory_run.h"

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
  EXPECT_TRUE(HasLine(run.out, " Проверка содержимого успешно завершена.")) << run.out;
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
    EXPECT_TRUE(HasLine(run.out, " Проверка содержимого успешно завершена.")) << run.out;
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

}  // namespace
