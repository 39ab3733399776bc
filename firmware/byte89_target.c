#include "byte89_target.h"

#include "box_state.h"
#include "clock.h"
#include "serial.h"
#include "target_spi.h"

// Code memory: A12..A8 in bits 7..3 of byte 1, A13 in bit 2, then the
// operation (01 read, 10 write).
static uint8_t CodeFirst(bool write, uint16_t at) {
  return (uint8_t)(((at >> 8) & 0x1F) << 3 | ((at >> 13) & 1) << 2 | (write ? 0x02 : 0x01));
}

// The data EEPROM: A10..A8 in bits 5..3, then 101 read, 110 write.
static uint8_t DataFirst(bool write, uint16_t at) {
  return (uint8_t)(((at >> 8) & 0x07) << 3 | (write ? 0x06 : 0x05));
}

// Data polling: while a byte is being written, a read of it gives the
// complement of the written bit 7. A cell that cannot take the value (a
// locked chip, a cell not erased) ends at the longest time.
static void WaitWritten(uint8_t readFirst, uint8_t second, uint8_t value) {
  const uint32_t deadline = DeadlineAfterMs(device.flashMs);
  while ((Byte89Instruction(readFirst, second, 0x00) ^ value) & 0x80) {
    if (DeadlinePassed(deadline)) return;
  }
}

static uint8_t Run(uint8_t b1, uint8_t b2, uint8_t b3) {
  const uint8_t answer = Byte89Instruction(b1, b2, b3);
  if (b1 == 0xAC) {
    if ((b2 & 0x07) == 0x04) WaitMs(device.eraseMs);
    if ((b2 & 0x07) == 0x07) WaitMs(device.fuseMs);
  } else if ((b1 & 0x03) == 0x02) {
    WaitWritten((uint8_t)((b1 & 0xFC) | 0x01), b2, b3);
  }
  return answer;
}

bool Byte89EnterProgramming(void) {
  TargetHold(true, kSpi125k);
  Byte89Instruction(0xAC, 0x53, 0x00);
  return true;
}

void Byte89Command(uint8_t letter, const uint8_t* args) {
  // "c" and "R" reach the lower 8 KB; "D" and "d" the data EEPROM of a chip
  // that has one, else the code memory from 0x2000.
  const uint16_t lower = address & 0x1FFFu;
  const bool data = device.flags & kDataMemory;
  const uint16_t upper = data ? lower : (uint16_t)(0x2000u | lower);
  switch (letter) {
    case 'C':
      ++address;
      SerialSend(REPLY_DONE);
      return;
    case 'm':
    case 'H':
      SerialSend(REPLY_DONE);
      return;
    case 's':
      SerialSend(REPLY_UNKNOWN);
      return;
    case 'G':
      SerialSend(REPLY_FAILED);
      return;
    case 'R':
      SerialSend(programming ? Byte89Instruction(CodeFirst(false, lower), (uint8_t)lower, 0)
                             : 0xFF);
      ++address;
      return;
    case 'd': {
      const uint8_t first = data ? DataFirst(false, upper) : CodeFirst(false, upper);
      SerialSend(programming ? Byte89Instruction(first, (uint8_t)upper, 0) : 0xFF);
      ++address;
      return;
    }
    default:
      break;
  }
  if (!programming) {
    if (letter == ':' || letter == '.') SerialSend(0xFF);
    if (letter == 'D') ++address;
    SerialSend(REPLY_FAILED);
    return;
  }
  switch (letter) {
    case 'c':
      Run(CodeFirst(true, lower), (uint8_t)lower, args[0]);
      break;
    case 'D':
      Run(data ? DataFirst(true, upper) : CodeFirst(true, upper), (uint8_t)upper, args[0]);
      ++address;
      break;
    case 'e':
      Run(0xAC, 0x04, 0x00);
      break;
    case 'l':
      Run(0xAC, (uint8_t)((args[0] & 0xE0) | 0x07), 0x00);
      break;
    case ':':
      SerialSend(Run(args[0], args[1], args[2]));
      break;
    case '.':  // a four-byte frame carries the instruction in bytes 1, 3 and 4
      SerialSend(Run(args[0], args[2], args[3]));
      break;
    case ';':
      Run(args[0], args[2], args[3]);
      break;
    default:
      SerialSend(REPLY_UNKNOWN);
      return;
  }
  SerialSend(REPLY_DONE);
}
