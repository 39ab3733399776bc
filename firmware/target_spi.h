// The target's serial programming interface: RESET, the hardware SPI and
// its clock, whole instructions only (the chip frames bytes by their count
// since RESET, so a short instruction would shift every later one).
#pragma once

#include <stdbool.h>
#include <stdint.h>

// SPI clock steps, slowest first: 125 kHz (safe for a chip on a 1 MHz
// clock), 250 kHz, 500 kHz, 1 MHz, 2 MHz, 4 MHz.
enum SpiClock { kSpi125k, kSpi250k, kSpi500k, kSpi1M, kSpi2M, kSpi4M };

// Drives SCK and MOSI low, then RESET to its programming level (low for an
// AVR, high for an AT89), and waits the chip's 20 ms.
void TargetHold(bool resetHigh, enum SpiClock clock);
// A positive (AVR) or negative (AT89) RESET pulse, then the 20 ms again.
void TargetPulseReset(void);
// Lets the target run: RESET, SCK and MOSI released (inputs, no pull-up).
void TargetRelease(void);
void TargetSetClock(enum SpiClock clock);

uint8_t SpiByte(uint8_t out);

// AVR: a 4-byte instruction; the answer of its last byte.
uint8_t AvrInstruction(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4);
// AVR programming enable, AC 53 00 00: true when byte 3 echoed 0x53.
bool AvrEnableOnce(void);
// AT89: a 3-byte instruction; the answer of its last byte.
uint8_t Byte89Instruction(uint8_t b1, uint8_t b2, uint8_t b3);
