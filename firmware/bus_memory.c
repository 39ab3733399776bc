#include "bus_memory.h"

#include <avr/io.h>
#include <util/delay.h>

#include "board.h"
#include "box_state.h"
#include "clock.h"
#include "serial.h"

// About 100 kHz: every memory of the family takes it.
#define HALF_BIT_US 5
// A memory may hold SCL low (clock stretching), but not for ever.
#define SCL_RELEASE_MS 1

enum Phase { kIdle, kAddressing, kWriting, kReading };

static enum Phase phase = kIdle;
static bool started;     // a START was sent and no STOP yet
static bool ackPending;  // the last byte read still waits for its ACK or NACK
static uint8_t addressBytesLeft;

// Open drain: a line is pulled low by driving it, released by letting go
// (the pull-ups lift it).
static void Low(uint8_t bit) {
  BUS_PORT &= ~_BV(bit);
  BUS_DDR |= _BV(bit);
}

static void Release(uint8_t bit) {
  BUS_DDR &= ~_BV(bit);
  BUS_PORT &= ~_BV(bit);
}

static bool High(uint8_t bit) {
  return BUS_PIN & _BV(bit);
}

static void SclHigh(void) {
  Release(BUS_SCL);
  const uint32_t deadline = DeadlineAfterMs(SCL_RELEASE_MS);
  while (!High(BUS_SCL) && !DeadlinePassed(deadline)) {
  }
  _delay_us(HALF_BIT_US);
}

static void SclLow(void) {
  Low(BUS_SCL);
  _delay_us(HALF_BIT_US);
}

static void Start(void) {
  // From a transfer still open: a repeated START.
  Release(BUS_SDA);
  _delay_us(HALF_BIT_US);
  SclHigh();
  Low(BUS_SDA);
  _delay_us(HALF_BIT_US);
  SclLow();
  started = true;
}

static void Stop(void) {
  Low(BUS_SDA);
  _delay_us(HALF_BIT_US);
  SclHigh();
  Release(BUS_SDA);
  _delay_us(HALF_BIT_US);
  started = false;
  phase = kIdle;
}

static void SendBit(bool one) {
  if (one) {
    Release(BUS_SDA);
  } else {
    Low(BUS_SDA);
  }
  SclHigh();
  SclLow();
}

static bool ReceiveBit(void) {
  Release(BUS_SDA);
  SclHigh();
  const bool one = High(BUS_SDA);
  SclLow();
  return one;
}

// Eight bits and the memory's ACK; true when acknowledged.
static bool SendByte(uint8_t value, bool lsbFirst) {
  for (uint8_t i = 0; i < 8; ++i) {
    if (lsbFirst) {
      SendBit(value & 0x01);
      value >>= 1;
    } else {
      SendBit(value & 0x80);
      value <<= 1;
    }
  }
  return !ReceiveBit();
}

// Data bytes come off the memory least significant bit first.
static uint8_t ReceiveByte(void) {
  uint8_t value = 0;
  for (uint8_t i = 0; i < 8; ++i) {
    value >>= 1;
    if (ReceiveBit()) value |= 0x80;
  }
  return value;
}

// The ACK of the byte read last: ACK when more follow, NACK to end the read.
static void SettleRead(bool more) {
  if (!ackPending) return;
  ackPending = false;
  SendBit(!more);
}

void BusEnterProgramming(uint8_t mode) {
  Release(BUS_SDA);
  Release(BUS_SCL);
  // The RESET/OE level that the mode needs while the memory is programmed.
  if (mode == 3) {
    Low(BUS_MODE);
  } else if (mode == 4) {
    BUS_PORT |= _BV(BUS_MODE);
    BUS_DDR |= _BV(BUS_MODE);
  } else {
    Release(BUS_MODE);
  }
  Low(BUS_SER_EN);
  phase = kIdle;
  started = false;
  ackPending = false;
}

void BusRelease(void) {
  if (started) {
    SettleRead(false);
    Stop();
  }
  Release(BUS_SDA);
  Release(BUS_SCL);
  Release(BUS_MODE);
  Release(BUS_SER_EN);
  phase = kIdle;
}

static bool BusStart(uint8_t busAddress) {
  SettleRead(false);
  Start();
  if (!SendByte(busAddress, false)) {
    phase = kIdle;
    return false;
  }
  if (busAddress & 0x01) {
    phase = kReading;
  } else {
    phase = kAddressing;
    addressBytesLeft = (device.flags & kThreeAddress) ? 3 : 2;
  }
  return true;
}

static bool BusSend(uint8_t value) {
  switch (phase) {
    case kAddressing:
      if (--addressBytesLeft == 0) phase = kWriting;
      return SendByte(value, false);
    case kWriting:
      return SendByte(value, true);
    default:
      return false;
  }
}

void BusCommand(uint8_t letter, const uint8_t* args) {
  switch (letter) {
    case 'G':
      SendStatus(programming && BusStart(args[0]));
      return;
    case 'C':
      SendStatus(programming && BusSend(args[0]));
      return;
    case 'R':
      if (programming && phase == kReading) {
        SettleRead(true);
        const uint8_t value = ReceiveByte();
        ackPending = true;
        SerialSend(value);
      } else {
        SerialSend(0xFF);
      }
      return;
    case 'd':  // the last byte of a read is not acknowledged
      if (programming) SettleRead(false);
      SerialSend(REPLY_DONE);
      return;
    case 'H':
      if (programming && started) {
        SettleRead(false);
        Stop();
      }
      SerialSend(REPLY_DONE);
      return;
    default:
      SerialSend(REPLY_UNKNOWN);
      return;
  }
}
