// Firmware files of the field's tools: avr-gcc and avr-objcopy's firmware is
// written and verified, srec_cat's linear-address form lands where it
// belongs. (Under Wine, the files are prepared by the test run.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/memory_run.h"
#include "tests/support/program_texts.h"
#include "tests/tarvik/interop_tools.h"

namespace {

using memory_run::BoxRun;
using memory_run::HasLine;

TEST(Interop, AvrGccFirmwareIsWrittenAndVerified) {
  REQUIRE_FIRMWARE();
  BoxRun box("model=tarvik,chip=ATMEGA8");
  const std::string firmware = interop::FirmwareDir(box, "atmega8");
  const memory_run::Result run = box.Run({"ATMEGA8", "W", "F", "YES", firmware + "/fw.hex"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(HasLine(run.out, program_texts::VerifyDone)) << run.out;
  const std::vector<uint8_t> image = interop::Bytes(firmware + "/fw.bin");
  ASSERT_FALSE(image.empty());
  std::vector<uint8_t> chip = memory_run::StateMemory(box.StatePath(), "flash", 8192);
  EXPECT_EQ(std::vector<uint8_t>(chip.begin(), chip.begin() + image.size()), image);
  EXPECT_EQ(std::count(chip.begin() + image.size(), chip.end(), 0xFF),
            static_cast<long>(chip.size() - image.size()));
}

TEST(Interop, ImageAbove64KLandsAtItsAddresses) {
  REQUIRE_FIRMWARE();
  BoxRun box("model=tarvik,chip=ATMEGA128");
  const std::string firmware = interop::FirmwareDir(box, "atmega128");
  // avr-objcopy reaches the upper 64 KB with a segment record (type 02),
  // srec_cat with a linear one of value 0x0001 (type 04).
  ASSERT_NE(testing_support::ReadFile(firmware + "/fw.hex").find(":020000021000EC"),
            std::string::npos);
  ASSERT_NE(testing_support::ReadFile(firmware + "/linear.hex").find(":020000040001F9"),
            std::string::npos);
  const std::vector<uint8_t> image = interop::Bytes(firmware + "/fw.bin");
  ASSERT_EQ(image.size(), 0x10100u + sizeof("a table in the upper flash"));
  for (const char* file : {"fw.hex", "linear.hex"}) {
    SCOPED_TRACE(file);
    std::remove(box.StatePath().c_str());
    const memory_run::Result run = box.Run({"ATMEGA128", "W", "F", "YES", firmware + "/" + file});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(HasLine(run.out, program_texts::VerifyDone)) << run.out;
    const std::vector<uint8_t> chip = memory_run::StateMemory(box.StatePath(), "flash", 0x20000);
    EXPECT_EQ(std::vector<uint8_t>(chip.begin(), chip.begin() + image.size()), image);
    EXPECT_EQ(std::string(chip.begin() + 0x10100, chip.begin() + 0x10100 + 26),
              "a table in the upper flash");
  }
}

}  // namespace
