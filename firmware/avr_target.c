#include "avr_target.h"

#include "box_state.h"
#include "clock.h"
#include "serial.h"
#include "target_spi.h"

#define SYNC_TRIES 32

// One loaded byte of the page that is not 0xFF: after the page write it
// reads 0xFF until the write has ended.
static struct {
  bool valid;
  uint8_t readOp, hi, lo;
} pageProbe;

// The next word, read while the PC takes the last "R" reply: a verification
// or a read sends "R" after "R", which is then answered at once.
static struct {
  bool wanted;    // the last command was "R"
  uint8_t count;  // bytes read ahead: none, the high one, both
  uint16_t at;
  uint8_t high, low;
} ahead;

static uint8_t Hi(uint16_t value) {
  return (uint8_t)(value >> 8);
}
static uint8_t Lo(uint16_t value) {
  return (uint8_t)value;
}

static bool Ready(void) {
  return (AvrInstruction(0xF0, 0x00, 0x00, 0x00) & 0x01) == 0;
}

// After a write's longest time: a chip that still ignores instructions
// (its signature byte 0 reads 0xFF) stays busy and has failed; one that
// answers has ended the write, whatever the cell took.
static bool Answering(void) {
  return AvrInstruction(0x30, 0x00, 0x00, 0x00) != 0xFF;
}

// A write that the chip times itself: polled where the chip answers
// RDY/BSY, else waited out; false when the chip stays busy past its
// longest time.
static bool WaitWrite(uint8_t ms) {
  if (!(device.flags & kPollReady)) {
    WaitMs(ms);
    return Answering();
  }
  const uint32_t deadline = DeadlineAfterMs(ms);
  while (!Ready()) {
    if (DeadlinePassed(deadline)) return Ready();
  }
  return true;
}

// Data polling: the location reads as the poll value until its write has
// ended. A cell that does not take the value (a locked chip, a cell not
// erased) ends at the longest time; the verification shows it.
static bool PollWhile(uint8_t readOp, uint8_t hi, uint8_t lo, uint8_t busyValue, uint8_t ms) {
  const uint32_t deadline = DeadlineAfterMs(ms);
  while (AvrInstruction(readOp, hi, lo, 0x00) == busyValue) {
    if (DeadlinePassed(deadline)) return Answering();
  }
  return true;
}

static bool PollUntil(uint8_t readOp, uint8_t hi, uint8_t lo, uint8_t value, uint8_t ms) {
  const uint32_t deadline = DeadlineAfterMs(ms);
  while (AvrInstruction(readOp, hi, lo, 0x00) != value) {
    if (DeadlinePassed(deadline)) return Answering();
  }
  return true;
}

static bool WaitFlashByte(uint8_t readOp, uint8_t hi, uint8_t lo, uint8_t value) {
  if ((device.flags & kPollReady) || device.flashPoll == 0 || value == device.flashPoll) {
    return WaitWrite(device.flashMs);
  }
  return PollWhile(readOp, hi, lo, device.flashPoll, device.flashMs);
}

static bool WaitPage(void) {
  if ((device.flags & kPollReady) || !pageProbe.valid) return WaitWrite(device.flashMs);
  pageProbe.valid = false;
  return PollWhile(pageProbe.readOp, pageProbe.hi, pageProbe.lo, 0xFF, device.flashMs);
}

static bool WaitEeprom(uint8_t hi, uint8_t lo, uint8_t value) {
  if ((device.flags & kPollReady) || device.flashPoll == 0 || value == device.eepromPoll[0] ||
      value == device.eepromPoll[1]) {
    return WaitWrite(device.eepromMs);
  }
  return PollUntil(0xA0, hi, lo, value, device.eepromMs);
}

static bool Enable(void) {
  if (device.flags & kNoSync) {
    AvrEnableOnce();  // this chip gives no echo to check
    return true;
  }
  for (uint8_t i = 0; i < SYNC_TRIES; ++i) {
    if (AvrEnableOnce()) return true;
    TargetPulseReset();
  }
  return false;
}

bool AvrEnterProgramming(void) {
  pageProbe.valid = false;
  TargetHold(false, kSpi125k);
  return Enable();
}

static bool EnableAt(enum SpiClock clock) {
  TargetSetClock(clock);
  TargetPulseReset();
  return AvrEnableOnce();
}

bool AvrSpeedUp(uint8_t argument) {
  if (device.flags & kNoSync) return true;  // no echo tells whether the chip keeps up
  enum SpiClock top = kSpi125k;
  if (argument == 1) {
    top = kSpi2M;
  } else if (argument == 2) {
    top = kSpi1M;
  } else if (argument >= 3 && argument <= 4) {
    top = kSpi500k;
  } else if (argument >= 5 && argument <= 8) {
    top = kSpi250k;
  }
  // A clock is taken only when the chip also keeps up with twice its
  // rate, so that a chip near its limit is not driven at it.
  pageProbe.valid = false;
  for (enum SpiClock clock = top; clock > kSpi125k; --clock) {
    if (EnableAt((enum SpiClock)(clock + 1)) && EnableAt(clock)) return true;
  }
  TargetSetClock(kSpi125k);
  TargetPulseReset();
  return Enable();
}

// Waits out what an instruction started; false when the chip stayed busy.
static bool Finish(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) {
  switch (b1) {
    case 0xAC:
      switch (b2 & 0xE0) {
        case 0x80:  // chip erase
          if (!(device.flags & kEraseReenter)) return WaitWrite(device.eraseMs);
          // These chips leave the erase only through a RESET pulse.
          WaitMs(device.eraseMs);
          pageProbe.valid = false;
          TargetPulseReset();
          return Enable();
        case 0xA0:  // fuse write
        case 0xE0:  // lock write
          return WaitWrite(device.fuseMs);
        default:
          return true;
      }
    case 0x40:
    case 0x48: {
      const uint8_t readOp = (uint8_t)(b1 - 0x20);
      if (!(device.flags & kPaged)) return WaitFlashByte(readOp, b2, b3, b4);
      if (b4 != 0xFF) {
        pageProbe.valid = true;
        pageProbe.readOp = readOp;
        pageProbe.hi = b2;
        pageProbe.lo = b3;
      }
      return true;
    }
    case 0x4C:
      return WaitPage();
    case 0xC0:
      return WaitEeprom(b2, b3, b4);
    case 0xC2:  // EEPROM page write
      return WaitWrite(device.eepromMs);
    default:
      return true;
  }
}

static bool Run(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t* answer) {
  *answer = AvrInstruction(b1, b2, b3, b4);
  return Finish(b1, b2, b3, b4);
}

void AvrForgetReadAhead(void) {
  ahead.wanted = false;
  ahead.count = 0;
}

bool AvrReadAhead(void) {
  if (!ahead.wanted || ahead.count == 2) return false;
  if (ahead.count == 0) {
    ahead.at = address;
    ahead.high = AvrInstruction(0x28, Hi(address), Lo(address), 0x00);
  } else {
    ahead.low = AvrInstruction(0x20, Hi(address), Lo(address), 0x00);
  }
  ++ahead.count;
  return true;
}

void AvrLoadByte(uint8_t letter) {
  const uint8_t op = letter == 'c' ? 0x40 : 0x48;
  // The instruction starts while the data byte is still on the line.
  SpiByte(op);
  SpiByte(Hi(address));
  SpiByte(Lo(address));
  uint8_t value;
  if (!SerialTake(&value, ARGUMENT_TIMEOUT_MS)) {
    SpiByte(0xFF);  // a whole instruction all the same; 0xFF loads nothing
    return;
  }
  // A page load cannot fail: it is answered at once, and its last byte goes
  // out while the reply does.
  SerialSend(REPLY_DONE);
  SpiByte(value);
  Finish(op, Hi(address), Lo(address), value);
  if (letter == 'C') ++address;
}

static void WriteFlashByte(uint8_t op, uint8_t value) {
  uint8_t answer;
  // A cell erased reads 0xFF: writing 0xFF programs nothing, and the chip
  // cannot signal the end of such a write.
  if (!(device.flags & kPaged) && value == 0xFF) {
    SendStatus(true);
    return;
  }
  SendStatus(Run(op, Hi(address), Lo(address), value, &answer));
}

void AvrCommand(uint8_t letter, const uint8_t* args) {
  uint8_t answer = 0xFF;
  const uint8_t hi = Hi(address), lo = Lo(address);
  switch (letter) {
    case 'R': {
      const uint8_t ready = ahead.at == address ? ahead.count : 0;
      if (programming) {
        // The high byte goes out while the low byte is read.
        SerialSend(ready >= 1 ? ahead.high : AvrInstruction(0x28, hi, lo, 0x00));
        answer = ready == 2 ? ahead.low : AvrInstruction(0x20, hi, lo, 0x00);
      } else {
        SerialSend(0xFF);
      }
      SerialSend(answer);
      ++address;
      ahead.count = 0;
      ahead.wanted = programming;
      return;
    }
    case 'd':
      if (programming) answer = AvrInstruction(0xA0, hi, lo, 0x00);
      SerialSend(answer);
      ++address;
      return;
    case 's':
      for (uint8_t i = 3; i-- > 0;) {
        SerialSend(programming ? AvrInstruction(0x30, 0x00, i, 0x00) : 0xFF);
      }
      return;
    case 'H':
      SerialSend(REPLY_DONE);
      return;
    case 'G':  // nothing answers on the bus
      SerialSend(REPLY_FAILED);
      return;
    default:
      break;
  }
  if (!programming) {
    if (letter == ':' || letter == '.') SerialSend(0xFF);
    if (letter == 'C' || letter == 'D') ++address;
    SerialSend(REPLY_FAILED);
    return;
  }
  switch (letter) {
    case 'c':
      WriteFlashByte(0x40, args[0]);
      return;
    case 'C':
      WriteFlashByte(0x48, args[0]);
      ++address;
      return;
    case 'm':
      SendStatus(Run(0x4C, hi, lo, 0x00, &answer));
      return;
    case 'D':
      SendStatus(Run(0xC0, hi, lo, args[0], &answer));
      ++address;
      return;
    case 'e':
      SendStatus(Run(0xAC, 0x80, 0x00, 0x00, &answer));
      return;
    case 'l': {
      // The argument has LB1 in bit 1 and LB2 in bit 2.
      const uint8_t bits = args[0];
      const bool done = (device.flags & kMegaLock)
                            ? Run(0xAC, 0xE0, 0x00, (uint8_t)(0xFC | ((bits >> 1) & 0x03)), &answer)
                            : Run(0xAC, (uint8_t)(0xF9 | (bits & 0x06)), 0x00, 0x00, &answer);
      SendStatus(done);
      return;
    }
    case ':': {
      const bool done = Run(args[0], args[1], args[2], 0x00, &answer);
      SerialSend(answer);
      SendStatus(done);
      return;
    }
    case '.': {
      const bool done = Run(args[0], args[1], args[2], args[3], &answer);
      SerialSend(answer);
      SendStatus(done);
      return;
    }
    case ';':
      SendStatus(Run(args[0], args[1], args[2], args[3], &answer));
      return;
    default:
      SerialSend(REPLY_UNKNOWN);
      return;
  }
}
