#include "target_spi.h"

#include <avr/io.h>
#include <util/delay.h>

#include "board.h"
#include "clock.h"

// The data sheets' wait after RESET reaches its programming level.
#define RESET_SETTLE_MS 20

static bool resetHighToProgram;

void TargetSetClock(enum SpiClock clock) {
  // SPR1:SPR0 give fosc/4, /16, /64, /128; SPI2X doubles the rate.
  static const uint8_t kRates[] = {
      _BV(SPR1) | _BV(SPR0),  // /128
      _BV(SPR1),              // /64
      _BV(SPR1) | 0x80,       // /32
      _BV(SPR0),              // /16
      _BV(SPR0) | 0x80,       // /8
      0,                      // /4
  };
  const uint8_t rate = kRates[clock];
  SPCR = _BV(SPE) | _BV(MSTR) | (rate & 0x03);
  SPSR = (rate & 0x80) ? _BV(SPI2X) : 0;
}

static void DriveReset(bool programming) {
  const bool high = programming == resetHighToProgram;
  if (high) {
    TARGET_PORT |= _BV(TARGET_RESET);
  } else {
    TARGET_PORT &= ~_BV(TARGET_RESET);
  }
  TARGET_DDR |= _BV(TARGET_RESET);
}

void TargetHold(bool resetHigh, enum SpiClock clock) {
  resetHighToProgram = resetHigh;
  TARGET_PORT &= ~(_BV(TARGET_SCK) | _BV(TARGET_MOSI));
  TARGET_DDR |= _BV(TARGET_SCK) | _BV(TARGET_MOSI);
  // RESET (PB2, the SPI's SS) is an output before the SPI is switched on: an
  // input held low there would put the SPI out of master mode.
  DriveReset(true);
  TargetSetClock(clock);
  WaitMs(RESET_SETTLE_MS);
}

void TargetPulseReset(void) {
  // At least two clock cycles of a chip on a slow clock.
  DriveReset(false);
  _delay_us(100);
  DriveReset(true);
  WaitMs(RESET_SETTLE_MS);
}

void TargetRelease(void) {
  SPCR = 0;
  TARGET_DDR &= ~(_BV(TARGET_RESET) | _BV(TARGET_SCK) | _BV(TARGET_MOSI));
  TARGET_PORT &= ~(_BV(TARGET_RESET) | _BV(TARGET_SCK) | _BV(TARGET_MOSI));
}

uint8_t SpiByte(uint8_t out) {
  SPDR = out;
  // Eight SCK periods, 64 µs at the slowest clock. PB2 is an output, so the
  // SPI stays master and the flag comes; the count only bounds the wait
  // (some 4 ms) should it ever not.
  for (uint16_t spins = 0xFFFF; !(SPSR & _BV(SPIF)); --spins) {
    if (spins == 0) return 0xFF;
  }
  return SPDR;
}

uint8_t AvrInstruction(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) {
  SpiByte(b1);
  SpiByte(b2);
  SpiByte(b3);
  return SpiByte(b4);
}

bool AvrEnableOnce(void) {
  SpiByte(0xAC);
  SpiByte(0x53);
  const uint8_t echo = SpiByte(0x00);
  SpiByte(0x00);
  return echo == 0x53;
}

uint8_t Byte89Instruction(uint8_t b1, uint8_t b2, uint8_t b3) {
  SpiByte(b1);
  SpiByte(b2);
  return SpiByte(b3);
}
