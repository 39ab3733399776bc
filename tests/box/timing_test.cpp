// When replies arrive: wire time per byte at the listening rate, the chip's
// working times on top, and nothing at all at the wrong rate.
#include <gtest/gtest.h>

#include "tests/box/box_link.h"

namespace box_test {
namespace {

constexpr uint64_t kWire115200 = 95;  // 11 bits at 115200 baud
constexpr uint64_t kWire19200 = 573;

struct TimingCase {
  std::string options;
  std::string setup;  // sent first, replies not timed
  std::string command;
  std::size_t bytesOnWire;  // command and reply bytes
  uint64_t workUs;          // the chip's part
};

TEST(Timing, RepliesComeAfterWireTimeAndTheChipsWork) {
  const std::string m8 = B({'T', 0x76}) + "P";
  const TimingCase cases[] = {
      {"model=avrisp,baud=115200,chip=ATMEGA8", m8, "s", 4, 0},
      {"model=avrisp,baud=115200,chip=ATMEGA8", m8, B({'A', 0, 0}), 4, 0},
      {"model=avrisp,baud=115200,chip=ATMEGA8", m8, B({'c', 0x12}), 3, 0},  // page buffer only
      {"model=avrisp,baud=115200,chip=ATMEGA8", m8, "m", 2, 4500},          // page write
      {"model=avrisp,baud=115200,chip=ATMEGA8", m8, B({':', 0x4C, 0, 0}), 6, 4500},
      {"model=avrisp,baud=115200,chip=ATMEGA8", m8, B({'D', 0x12}), 3, 9000},  // EEPROM byte
      {"model=avrisp,baud=115200,chip=ATMEGA8", m8, "e", 2, 9000},             // chip erase
      {"model=avrisp,baud=115200,chip=ATMEGA128", B({'T', 0x43}) + "P", "m", 2, 5000},
      {"model=avrisp,baud=115200,chip=AT90S8515", B({'T', 0x38}) + "P", B({'c', 0x00}), 3, 4000},
      {"model=avrisp,baud=115200,chip=AT90S8515", B({'T', 0x38}) + "P", B({'c', 0xFF}), 3, 0},
      {"model=tarvik,chip=ATMEGA8", B({'T', 0x23}) + "P", B({';', 0xAC, 0xA0, 0xFF, 0xE1}), 6,
       4500},
  };
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.options + " " + Hex(c.command));
    BoxLink link(c.options);
    link.Talk(c.setup);
    link.Wait(1000);
    ASSERT_FALSE(link.Talk(c.command).empty());
    EXPECT_EQ(link.ElapsedUs(), c.bytesOnWire * kWire115200 + c.workUs);
  }
}

TEST(Timing, BackToBackBytesQueueOnTheWire) {
  // An identification reply of 11 bytes: one in, eleven out.
  BoxLink link("model=tarvik");
  EXPECT_EQ(link.Talk("F").size(), 11u);
  EXPECT_EQ(link.ElapsedUs(), 12 * kWire115200);
  // Two commands sent at once: the first reply goes out while the second
  // command comes in, and the second reply queues behind the first.
  EXPECT_EQ(link.Talk("vp"), "10S");
  EXPECT_EQ(link.ElapsedUs(), 4 * kWire115200);
}

TEST(Timing, BytesAtAnotherRateAreNotUnderstood) {
  BoxLink link("model=tarvik", 19200);
  EXPECT_EQ(link.Talk("F"), "");
  EXPECT_FALSE(link.Line().NextArrivalUs().has_value());
  link.SetBaud(115200);
  EXPECT_EQ(link.Talk("S").size(), 7u);

  BoxLink slow("model=avrisp,baud=19200", 115200);
  EXPECT_EQ(slow.Talk("S"), "");
  slow.SetBaud(19200);
  EXPECT_EQ(slow.Talk("S"), "AVR ISP");
  EXPECT_EQ(slow.ElapsedUs(), 8 * kWire19200);
}

}  // namespace
}  // namespace box_test
