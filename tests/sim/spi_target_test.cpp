// The chip in the socket as the SPI pins see it: instructions framed by the
// byte count since RESET went to the programming level, the programming
// enable's echo, writes that take their time, a clock the chip cannot follow.
#include "sim/spi_target.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSck = 125'000;

struct Socket {
  explicit Socket(const char* chipName, sim::TargetFaults faults = {})
      : chip(box::MakeChip(chipName, {})), target(chip, faults) {}
  // Bytes in, MISO out, all at nowUs.
  std::vector<uint8_t> Shift(const std::vector<uint8_t>& bytes, uint64_t nowUs = 0,
                             uint32_t sckHz = kSck) {
    std::vector<uint8_t> miso;
    for (uint8_t b : bytes) miso.push_back(target.Exchange(b, sckHz, nowUs));
    return miso;
  }
  void EnterReset() {
    target.DriveReset(true, 0);  // a pulse first, as the firmware gives
    target.DriveReset(false, 0);
  }
  std::string State() const {
    std::ostringstream out;
    box::SaveChipLines(chip, out);
    return out.str();
  }
  box::ChipModel chip;
  sim::SpiTarget target;
};

const std::vector<uint8_t> kEnable = {0xAC, 0x53, 0x00, 0x00};

TEST(SpiTarget, ProgrammingEnableEchoesItsSecondByteOnlyWhenTheChipAnswers) {
  struct Case {
    const char* what;
    const char* chip;
    sim::TargetFaults faults;
    uint8_t third;  // MISO while the third byte is shifted
  };
  const Case cases[] = {
      {"an ATmega8", "ATMEGA8", {}, 0x53},
      {"an empty socket", "", {}, 0xFF},
      {"RESET held high", "ATMEGA8", {.resetHeld = true}, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Socket socket(c.chip, c.faults);
    socket.EnterReset();
    EXPECT_EQ(socket.Shift(kEnable)[2], c.third);
  }
  // Without RESET at its programming level the chip runs and ignores SCK.
  Socket running("ATMEGA8");
  EXPECT_EQ(running.Shift(kEnable)[2], 0xFF);
}

TEST(SpiTarget, AnInstructionOneByteShortShiftsEveryLaterOneUntilReset) {
  Socket socket("ATMEGA8");
  socket.EnterReset();
  socket.Shift(kEnable);
  EXPECT_EQ(socket.Shift({0x30, 0x00, 0x01, 0x00})[3], 0x93);  // signature byte 1
  socket.Shift({0x30, 0x00, 0x01});                            // one byte short
  for (int k = 0; k < 3; ++k) EXPECT_NE(socket.Shift({0x30, 0x00, 0x01, 0x00})[3], 0x93);
  socket.EnterReset();
  socket.Shift(kEnable);
  EXPECT_EQ(socket.Shift({0x30, 0x00, 0x02, 0x00})[3], 0x07);
}

TEST(SpiTarget, AWriteTakesItsTimeAndWhatComesMeanwhileIsLost) {
  Socket socket("ATMEGA8");
  socket.EnterReset();
  socket.Shift(kEnable);
  socket.Shift({0xC0, 0x00, 0x00, 0x55}, 1000);                       // EEPROM byte: 9 ms
  EXPECT_EQ(socket.Shift({0xF0, 0x00, 0x00, 0x00}, 2000)[3] & 1, 1);  // busy
  EXPECT_EQ(socket.Shift({0xA0, 0x00, 0x00, 0x00}, 2000)[3], 0xFF);   // the poll value
  socket.Shift({0xC0, 0x00, 0x01, 0x66}, 3000);                       // too early
  EXPECT_EQ(socket.target.Misuse().ignoredWhileBusy, 1u);
  EXPECT_EQ(socket.Shift({0xF0, 0x00, 0x00, 0x00}, 10000)[3] & 1, 0);  // ready
  EXPECT_EQ(socket.Shift({0xA0, 0x00, 0x00, 0x00}, 10000)[3], 0x55);
  EXPECT_EQ(socket.Shift({0xA0, 0x00, 0x01, 0x00}, 10000)[3], 0xFF);
}

TEST(SpiTarget, DataPollingShowsEachChipsPollValue) {
  // An AT90S8515 flash byte reads 7F while it is written; an AT89S53 code
  // byte its own value with bit 7 inverted.
  Socket avr("AT90S8515");
  avr.EnterReset();
  avr.Shift(kEnable);
  avr.Shift({0x40, 0x00, 0x00, 0x12}, 0);
  EXPECT_EQ(avr.Shift({0x20, 0x00, 0x00, 0x00}, 100)[3], 0x7F);
  EXPECT_EQ(avr.Shift({0x20, 0x00, 0x00, 0x00}, 10000)[3], 0x12);

  Socket at89("AT89S53");
  at89.target.DriveReset(true, 0);  // an AT89 is programmed with RESET high
  at89.Shift({0xAC, 0x53, 0x00});
  at89.Shift({0x02, 0x10, 0x34}, 0);  // write 0x34 at 0x0010
  EXPECT_EQ(at89.Shift({0x01, 0x10, 0x00}, 100)[2], 0x34 ^ 0x80);
  EXPECT_EQ(at89.Shift({0x01, 0x10, 0x00}, 20000)[2], 0x34);
}

TEST(SpiTarget, AClockTooFastForTheChipGarblesTheInstruction) {
  Socket slow("ATMEGA8");  // on its 1 MHz factory clock: SCK up to 250 kHz
  slow.EnterReset();
  EXPECT_EQ(slow.Shift(kEnable, 0, 500'000)[2], 0xFF);
  EXPECT_EQ(slow.target.Misuse().tooFastBytes, 4u);
  EXPECT_EQ(slow.Shift(kEnable, 0, 250'000)[2], 0x53);

  Socket fast("ATMEGA8", {.clockHz = 8'000'000});
  fast.EnterReset();
  EXPECT_EQ(fast.Shift(kEnable, 0, 2'000'000)[2], 0x53);
}

TEST(SpiTarget, AChipThatStaysBusyTakesNothingAfterItsFirstWrite) {
  Socket socket("ATMEGA8", {.neverReady = true});
  socket.EnterReset();
  socket.Shift(kEnable);
  socket.Shift({0xC0, 0x00, 0x00, 0x55}, 0);
  EXPECT_EQ(socket.Shift({0xF0, 0x00, 0x00, 0x00}, 5'000'000)[3] & 1, 1);
  socket.Shift({0xC0, 0x00, 0x01, 0x66}, 5'000'000);
  EXPECT_NE(socket.State().find("eeprom 000000 55 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF\n"),
            std::string::npos)
      << socket.State();
}

}  // namespace
