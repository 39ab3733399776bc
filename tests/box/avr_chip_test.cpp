// Microcontrollers behind the box: memories, signature, fuses and locks, as
// the box commands reach them.
#include <gtest/gtest.h>

#include "tests/box/box_link.h"

namespace box_test {
namespace {

std::string Colon(int a, int b, int c) {
  return B({':', a, b, c});
}
std::string Semi(int a, int b, int c, int d) {
  return B({';', a, b, c, d});
}
std::string Addr(int word) {
  return B({'A', word >> 8, word & 0xFF});
}

// A whole session on an ATmega8, as an own box is driven.
TEST(AvrChip, Atmega8SessionOnAnOwnBox) {
  BoxLink link("model=tarvik,chip=ATMEGA8,cal=0x9A");
  const std::vector<Step> steps = {
      {B({'T', 0x23}), kCr},
      {"x", kCr},
      {"P", kCr},
      {"s", B({0x07, 0x93, 0x1E})},
      {Colon(0x30, 0xFF, 0x02), B({0x07}) + kCr},
      {Colon(0x38, 0xFF, 0x00), B({0x9A}) + kCr},
      {Colon(0x50, 0x00, 0xFF), B({0xE1}) + kCr},  // low fuse
      {Colon(0x58, 0x08, 0xFF), B({0xD9}) + kCr},  // high fuse
      {Colon(0x58, 0xF7, 0xFF), B({0xFF}) + kCr},  // lock byte
      {B({'B', 1}), kCr},
      {"3", kCr},
      // One page: words 0C94 and 002A, loaded low byte first, then written.
      {Addr(0), kCr},
      {B({'c', 0x0C}), kCr},
      {B({'C', 0x94}), kCr},
      {B({'c', 0x2A}), kCr},
      {B({'C', 0x00}), kCr},
      {Addr(0), kCr},
      {"m", kCr},
      {Addr(0), kCr},
      {"R", B({0x94, 0x0C})},  // high byte first, and the address advances
      {"R", B({0x00, 0x2A})},
      {"R", B({0xFF, 0xFF})},
      // EEPROM at byte addresses.
      {Addr(5), kCr},
      {B({'D', 0x12}), kCr},
      {B({'D', 0x34}), kCr},
      {Addr(5), kCr},
      {"d", B({0x12})},
      {"d", B({0x34})},
      // Fuses by four-byte instructions.
      {Semi(0xAC, 0xA0, 0xFF, 0xE4), kCr},
      {Colon(0x50, 0x00, 0xFF), B({0xE4}) + kCr},
      {Semi(0xAC, 0xA8, 0xFF, 0x00), kCr},  // SPIEN cannot be changed serially
      {Colon(0x58, 0x08, 0xFF), B({0x00}) + kCr},
      {Semi(0xAC, 0xA8, 0xFF, 0xD9), kCr},
      {Colon(0x58, 0x08, 0xFF), B({0xD9}) + kCr},
      // "l" has LB1 in bit 1 and LB2 in bit 2; the chip keeps them in bits 0, 1.
      {B({'l', 0xF9}), kCr},
      {Colon(0x58, 0xF7, 0xFF), B({0xFC}) + kCr},
      {Addr(0), kCr},
      {"R", B({0xFF, 0xFF})},  // locked against reading
      // Erase: flash, EEPROM (EESAVE unprogrammed) and lock bits.
      {"e", kCr},
      {Colon(0x58, 0xF7, 0xFF), B({0xFF}) + kCr},
      {Addr(0), kCr},
      {"R", B({0xFF, 0xFF})},
      {Addr(5), kCr},
      {"d", B({0xFF})},
      {Colon(0x50, 0x00, 0xFF), B({0xE4}) + kCr},  // fuses stay
      {"L", kCr},
      {"y", kCr},
  };
  EXPECT_EQ(RunSteps(link, steps), "");
}

TEST(AvrChip, FourByteEraseAndSignatureByInstructions) {
  BoxLink link("model=tarvik-latin,chip=ATMEGA16");
  const std::vector<Step> steps = {
      {B({'T', 0x24}), kCr},
      {"P", kCr},
      {Colon(0x30, 0xFF, 0x02), B({0x03}) + kCr},
      {Colon(0x30, 0xFF, 0x01), B({0x94}) + kCr},
      {Colon(0x30, 0xFF, 0x00), B({0x1E}) + kCr},
      {Semi(0xAC, 0xFD, 0xFF, 0xFF), kCr},  // lock data is in byte 4 on this chip
      {Colon(0x58, 0xF7, 0xFF), B({0xFF}) + kCr},
      {Semi(0xAC, 0xFF, 0xFF, 0xFE), kCr},
      {Colon(0x58, 0xF7, 0xFF), B({0xFE}) + kCr},
      {Semi(0xAC, 0x9F, 0xFF, 0xFF), kCr},
      {Colon(0x58, 0xF7, 0xFF), B({0xFF}) + kCr},
      {"." + B({0x30, 0x00, 0x01, 0x00}), B({0x94}) + kCr},
  };
  EXPECT_EQ(RunSteps(link, steps), "");
}

TEST(AvrChip, AvrBrdAnswersColonWithDataAloneAndKeepsItsAddress) {
  BoxLink link("model=avrbrd,chip=ATMEGA8");
  const std::vector<Step> steps = {
      {B({'T', 0x76}), kCr},
      {"P", kCr},
      {Colon(0x30, 0xFF, 0x00), B({0x1E})},
      {Addr(0), kCr},
      {B({'c', 0x11}), kCr},
      {B({'C', 0x22}), kCr},
      {B({'c', 0x33}), kCr},  // still word 0
      {B({'C', 0x44}), kCr},
      {Colon(0x4C, 0x00, 0x00), B({0xFF})},
      {"R", B({0x44, 0x33})},
      {"R", B({0x44, 0x33})},
      {Addr(1), kCr},
      {"R", B({0xFF, 0xFF})},
      {B({'D', 0x55}), kCr},
      {"d", B({0x55})},
  };
  EXPECT_EQ(RunSteps(link, steps), "");
}

// Programming only clears bits, so data written over data comes out as the
// AND of both until an erase.
TEST(AvrChip, WritingOverUnerasedMemoryClearsBitsOnly) {
  struct Case {
    std::string options, select, flush;
  };
  const Case cases[] = {
      {"model=avrisp,chip=ATMEGA8", B({'T', 0x76}), Addr(0) + "m"},  // paged
      {"model=avrisp,chip=AT90S8515", B({'T', 0x38}), ""},           // byte by byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    BoxLink link(c.options);
    ASSERT_EQ(link.Talk(c.select + "P"), kCr + kCr);
    auto write = [&](int low, int high) {
      return link.Talk(Addr(0) + B({'c', low, 'C', high}) + c.flush);
    };
    const std::string acks = c.flush.empty() ? std::string(3, '\r') : std::string(5, '\r');
    EXPECT_EQ(write(0xF0, 0x0F), acks);
    EXPECT_EQ(write(0x0F, 0xF0), acks);
    EXPECT_EQ(Hex(link.Talk(Addr(0) + "R")), Hex(kCr + B({0x00, 0x00})));
    EXPECT_EQ(link.Talk("e"), kCr);
    EXPECT_EQ(write(0x0F, 0xF0), acks);
    EXPECT_EQ(Hex(link.Talk(Addr(0) + "R")), Hex(kCr + B({0xF0, 0x0F})));
  }
}

TEST(AvrChip, ByteWideAt89UsesLowerAndUpperCommands) {
  BoxLink link("model=avrisp,chip=AT89S53");
  const std::vector<Step> steps = {
      {B({'T', 0x87}), kCr},
      {"P", kCr},
      {"s", "?"},
      {Addr(0x0100), kCr},
      {B({'c', 0xA5}), kCr},
      {B({'C', 0x00}), kCr},  // only advances
      {B({'c', 0x5A}), kCr},
      {B({'C', 0x00}), kCr},
      {Addr(0x0100), kCr},
      {"R", B({0xA5})},
      {"R", B({0x5A})},
      {Addr(0x2FFF), kCr},  // the last byte of the 12 KB
      {B({'D', 0x77}), kCr},
      {Addr(0x2FFF), kCr},
      {"d", B({0x77})},
      {Addr(0x2FFF), kCr},  // "R" reaches only the lower 8 KB: this is 0x0FFF
      {"R", B({0xFF})},
      {B({'l', 0x7F}), kCr},  // LB1: no more programming
      {Addr(0x0200), kCr},
      {B({'c', 0x00}), kCr},
      {Addr(0x0200), kCr},
      {"R", B({0xFF})},
      {"e", kCr},
      {Addr(0x0100), kCr},
      {"R", B({0xFF})},
      {Semi(0xAC, 0x00, 0x3F, 0xFF), kCr},  // LB1 and LB2 by a four-byte frame: "?" on avrisp
  };
  // The last step is own-only: the standard box answers each byte with '?'.
  std::vector<Step> head(steps.begin(), steps.end() - 1);
  EXPECT_EQ(RunSteps(link, head), "");
  EXPECT_EQ(link.Talk(Semi(0xAC, 0x00, 0x3F, 0xFF)), "?????");

  BoxLink own("model=tarvik-latin,chip=AT89S53");
  EXPECT_EQ(own.Talk(B({'T', 0x31}) + "P" + Addr(0) + B({'c', 0x12})), std::string(4, '\r'));
  EXPECT_EQ(own.Talk(Semi(0xAC, 0x00, 0x04, 0xFF)), kCr);  // erase, own box only
  EXPECT_EQ(Hex(own.Talk(Addr(0) + "R")), Hex(kCr + B({0xFF})));
}

// The AT89S8252: "D"/"d" reach its data EEPROM, a memory of its own.
TEST(AvrChip, At89s8252DataEepromBesideTheCode) {
  BoxLink link("model=avrisp,chip=AT89S8252");
  const std::vector<Step> steps = {
      {B({'T', 0x86}) + "P", kCr + kCr},
      {Addr(0x0100) + B({'c', 0xA5}), kCr + kCr},
      {Addr(0x0100) + B({'D', 0x77}), kCr + kCr},
      {Addr(0x07FF) + B({'D', 0x12}), kCr + kCr},  // the last EEPROM byte
      {Addr(0x0100) + "R", kCr + B({0xA5})},
      {Addr(0x0100) + "d", kCr + B({0x77})},
      {Addr(0x07FF) + "d", kCr + B({0x12})},
      {Addr(0x07FF) + "R", kCr + B({0xFF})},
      {"e", kCr},
      {Addr(0x0100) + "d", kCr + B({0xFF})},
  };
  EXPECT_EQ(RunSteps(link, steps), "");
}

// Each fuse class: how a fuse byte is written and how it reads back.
TEST(AvrChip, FuseAndLockFormsPerFuseClass) {
  struct Case {
    std::string chip;
    int code;  // own code
    std::vector<Step> steps;
  };
  const Case cases[] = {
      // Class 2: FSTRT in 1011 111F, read together with the lock bits.
      {"AT90S4434",
       0x09,
       {{Colon(0x58, 0xFF, 0xFF), B({0xDF}) + kCr},
        {Colon(0xAC, 0xBE, 0xFF), B({0xFF}) + kCr},
        {Colon(0x58, 0xFF, 0xFF), B({0xDE}) + kCr},
        {B({'l', 0xFD}), kCr},  // LB1 shows in bit 7
        {Colon(0x58, 0xFF, 0xFF), B({0x5E}) + kCr}}},
      // Class 3: five fuse bits in byte 2; SPIEN stays.
      {"AT90S4433",
       0x06,
       {{Colon(0x50, 0xFF, 0xFF), B({0xDA}) + kCr},
        {Semi(0xAC, 0xBE, 0xFF, 0xFF), kCr},
        {Colon(0x50, 0xFF, 0xFF), B({0xDE}) + kCr},
        {Semi(0xAC, 0xFB, 0xFF, 0xFF), kCr},  // LB2 in byte 2
        {Colon(0x58, 0xFF, 0xFF), B({0xFB}) + kCr}}},
      // Class 4: the fuse byte in byte 4; the tiny15 keeps bits 3 and 2 at 1.
      {"ATTINY15",
       0x12,
       {{Colon(0x50, 0xFF, 0xFF), B({0x5C}) + kCr},
        {Semi(0xAC, 0xBF, 0xFF, 0x40), kCr},
        {Colon(0x50, 0xFF, 0xFF), B({0x4C}) + kCr}}},
      {"ATMEGA161",
       0x21,
       {{Semi(0xAC, 0xBF, 0xFF, 0x00), kCr},  // SPIEN and the fixed bits stay
        {Colon(0x50, 0xFF, 0xFF), B({0x88}) + kCr},
        {Semi(0xAC, 0xFF, 0xFF, 0xEF), kCr},  // BLB11 in the mega lock layout
        {Colon(0x58, 0xFF, 0xFF), B({0xEF}) + kCr}}},
      // Class 5 with an extended fuse byte.
      {"ATMEGA128",
       0x27,
       {{Colon(0x50, 0x08, 0xFF), B({0xFD}) + kCr},
        {Semi(0xAC, 0xA4, 0xFF, 0x00), kCr},
        {Colon(0x50, 0x08, 0xFF), B({0xFC}) + kCr},
        {Colon(0x38, 0xFF, 0x03), B({0xB0}) + kCr}}},  // fourth calibration byte
      // RCEN of the ATtiny22, as FSTRT above.
      {"ATTINY22",
       0x14,
       {{Colon(0x58, 0xFF, 0xFF), B({0xDE}) + kCr},
        {Colon(0xAC, 0xBF, 0xFF), B({0xFF}) + kCr},
        {Colon(0x58, 0xFF, 0xFF), B({0xDF}) + kCr}}},
      // The ATmega103's fuse byte in byte 2: EESAVE, SUT1, SUT0 only.
      {"ATMEGA103",
       0x2C,
       {{Colon(0x50, 0xFF, 0xFF), B({0xDF}) + kCr},
        {Semi(0xAC, 0xB4, 0xFF, 0xFF), kCr},
        {Colon(0x50, 0xFF, 0xFF), B({0xD4}) + kCr}}},
      {"ATTINY2313",
       0x15,
       {{Colon(0x58, 0x08, 0xFF), B({0xDF}) + kCr},
        {Semi(0xAC, 0xA4, 0xFF, 0x00), kCr},  // SELFPRGEN only
        {Colon(0x50, 0x08, 0xFF), B({0xFE}) + kCr},
        {Semi(0xAC, 0xE0, 0xFF, 0xFE), kCr},  // LB1 in bit 0
        {Colon(0x58, 0xF7, 0xFF), B({0xFE}) + kCr}}},
      // No serial fuse access: the instructions change nothing.
      {"AT90S8515",
       0x08,
       {{Semi(0xAC, 0xBE, 0xFF, 0x00), kCr},
        {Colon(0x50, 0xFF, 0xFF), B({0xFF}) + kCr},
        {Colon(0x38, 0xFF, 0x00), B({0xFF}) + kCr}}},  // and no calibration byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    BoxLink link("model=tarvik,chip=" + c.chip);
    ASSERT_EQ(link.Talk(B({'T', c.code}) + "P"), kCr + kCr);
    EXPECT_EQ(RunSteps(link, c.steps), "");
  }
}

// A lock write reaches each chip in the form its data sheet gives, and the
// box's "l" is what its firmware makes of it: the own firmware maps LB1/LB2
// of bits 1 and 2 onto each chip's layout, the standard firmware passes the
// byte whole as the fourth byte (and bits 1, 2 in the second), so a chip
// that reads its lock bits from the fourth byte takes them as they stand.
TEST(AvrChip, LockWritesByModelAndLockForm) {
  struct Case {
    const char* what;
    std::string model, chip;
    int code;  // the model's code for the chip
    std::string write;
    int lock;         // the lock byte read back
    bool readLocked;  // flash reads as 0xFF
  };
  const Case cases[] = {
      {"classic chip, standard l", "avrisp", "AT90S4433", 0x30, B({'l', 0xFD}), 0xFD, false},
      {"classic chip, own l", "tarvik", "AT90S4433", 0x06, B({'l', 0xFB}), 0xFB, true},
      {"classic chip, LB1 in byte 2", "tarvik-latin", "AT90S4433", 0x06,
       Semi(0xAC, 0xF9, 0xFF, 0xFF), 0xF9, true},
      // Bit 1 is LB2 on this chip: the standard box locks it against reading.
      {"mega chip, standard l", "avrisp", "ATMEGA8", 0x76, B({'l', 0xFD}), 0xFD, true},
      {"mega chip, own l", "tarvik", "ATMEGA8", 0x23, B({'l', 0xFD}), 0xFE, false},
      {"mega chip, FF in byte 4 locks nothing", "tarvik-latin", "ATMEGA8", 0x23,
       Semi(0xAC, 0xF9, 0xFF, 0xFF), 0xFF, false},
      {"mega chip, boot lock bit", "tarvik-latin", "ATMEGA8", 0x23, Semi(0xAC, 0xFF, 0xFF, 0xEF),
       0xEF, false},
      {"mega chip, LB1 LB2", "tarvik", "ATMEGA161", 0x21, Semi(0xAC, 0xFF, 0xFF, 0xFC), 0xFC, true},
      // The tiny has LB1 and LB2 only: the boot lock bits stay 1.
      {"tiny chip, boot lock bits absent", "tarvik", "ATTINY2313", 0x15,
       Semi(0xAC, 0xFF, 0xFF, 0xEE), 0xFE, false},
      {"tiny chip, standard l", "zipper", "ATTINY2313", 0x5E, B({'l', 0xF9}), 0xFD, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoxLink link("model=" + c.model + ",chip=" + c.chip);
    ASSERT_EQ(link.Talk(B({'T', c.code}) + "P" + Addr(0) + B({'c', 0x0C, 'C', 0x94})),
              std::string(5, '\r'));
    // The AT90S4433 programs each byte at once and reads its lock byte by
    // 58 with any second byte; the others write a page and read it by 58 00.
    const bool classic = c.chip == "AT90S4433";
    if (!classic) {
      ASSERT_EQ(link.Talk(Addr(0) + "m"), kCr + kCr);
    }
    EXPECT_EQ(link.Talk(c.write), kCr);
    const int lockRead = classic ? 0xFF : 0xF7;
    EXPECT_EQ(Hex(link.Talk(Colon(0x58, lockRead, 0xFF))), Hex(B({c.lock}) + kCr));
    EXPECT_EQ(Hex(link.Talk(Addr(0) + "R")),
              Hex(kCr + (c.readLocked ? B({0xFF, 0xFF}) : B({0x94, 0x0C}))));
  }
}

// Fuses that close the serial interface make the next programming enable fail.
TEST(AvrChip, FusesThatDisableSerialProgrammingLockTheChipOut) {
  struct Case {
    std::string chip;
    int code;
    std::string write;
  };
  const Case cases[] = {
      {"ATTINY12", 0x11, Semi(0xAC, 0xBF, 0xFF, 0x72)},    // SPIEN unprogrammed
      {"ATTINY12", 0x11, Semi(0xAC, 0xBF, 0xFF, 0x42)},    // RSTDISBL programmed
      {"ATMEGA8", 0x23, Semi(0xAC, 0xA8, 0xFF, 0x59)},     // RSTDISBL programmed
      {"ATTINY2313", 0x15, Semi(0xAC, 0xA8, 0xFF, 0xDE)},  // RSTDISBL programmed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip + " " + Hex(c.write));
    BoxLink link("model=tarvik,chip=" + c.chip);
    ASSERT_EQ(link.Talk(B({'T', c.code}) + "P" + c.write + "L"), std::string(4, '\r'));
    EXPECT_EQ(link.Talk("P"), kEsc);
  }
}

}  // namespace
}  // namespace box_test
