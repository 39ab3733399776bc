// The box's firmware: reads a command letter and its argument bytes from the
// PC, does the work on the chip and answers as the box family's own model
// does.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/wdt.h>

#include "avr_target.h"
#include "board.h"
#include "box_state.h"
#include "bus_memory.h"
#include "byte89_target.h"
#include "clock.h"
#include "devices.h"
#include "serial.h"
#include "target_spi.h"

// The model name in code page 866 ("Тарвик "), and the version text after it.
static const char kName[7] = {'\x92', '\xA0', '\xE0', '\xA2', '\xA8', '\xAA', ' '};
static const char kVersion[] = FIRMWARE_VERSION;

#define ESCAPE 0x1B

struct Device device;
bool deviceSelected;
bool programming;
uint16_t address;

void SendStatus(bool done) {
  SerialSend(done ? REPLY_DONE : REPLY_FAILED);
}

static void Led(bool on) {
  if (on) {
    LED_PORT |= _BV(LED_BIT);
  } else {
    LED_PORT &= ~_BV(LED_BIT);
  }
}

static void LeaveProgramming(void) {
  programming = false;
  TargetRelease();
  BusRelease();
}

static uint8_t ArgumentCount(uint8_t letter) {
  switch (letter) {
    case 'T':
    case 'c':
    case 'C':
    case 'D':
    case 'l':
    case 'G':
    case 'B':
      return 1;
    case 'A':
      return 2;
    case ':':
      return 3;
    case '.':
    case ';':
      return 4;
    case 'P':
      // A configuration memory is entered with a mode byte.
      return deviceSelected && device.kind == kBusMemory ? 1 : 0;
    default:
      return 0;
  }
}

static void SendVersionDigits(void) {
  // The version text without its dots, two characters.
  uint8_t sent = 0;
  for (const char* c = kVersion; *c && sent < 2; ++c) {
    if (*c != '.') {
      SerialSend((uint8_t)*c);
      ++sent;
    }
  }
  for (; sent < 2; ++sent) SerialSend('0');
}

static void Select(uint8_t code) {
  LeaveProgramming();
  deviceSelected = FindDevice(code, &device);
  SendStatus(deviceSelected);
}

static void EnterProgramming(const uint8_t* args) {
  if (!deviceSelected) {
    SerialSend(REPLY_UNKNOWN);
    return;
  }
  LeaveProgramming();
  switch (device.kind) {
    case kAvr:
      programming = AvrEnterProgramming();
      break;
    case kByte89:
      programming = Byte89EnterProgramming();
      break;
    default:
      BusEnterProgramming(args[0]);
      programming = true;
      break;
  }
  if (!programming) TargetRelease();
  SendStatus(programming);
}

static void DeviceCommand(uint8_t letter, const uint8_t* args) {
  if (!deviceSelected) {
    SerialSend(REPLY_UNKNOWN);
    return;
  }
  if (letter == 'A') {
    address = (uint16_t)(args[0] << 8 | args[1]);
    SerialSend(REPLY_DONE);
    return;
  }
  switch (device.kind) {
    case kAvr:
      AvrCommand(letter, args);
      break;
    case kByte89:
      Byte89Command(letter, args);
      break;
    default:
      BusCommand(letter, args);
      break;
  }
}

static bool IsDeviceCommand(uint8_t letter) {
  switch (letter) {
    case 'A':
    case 'c':
    case 'C':
    case 'm':
    case 'R':
    case 'd':
    case 'D':
    case 'e':
    case 'l':
    case 's':
    case ':':
    case '.':
    case ';':
    case 'G':
    case 'H':
      return true;
    default:
      return false;
  }
}

static void Execute(uint8_t letter, const uint8_t* args) {
  switch (letter) {
    case 'F':
      SerialSendText(kName, sizeof kName);
      SerialSendText(kVersion, sizeof kVersion - 1);
      return;
    case 'S':
      SerialSendText(kName, sizeof kName);
      return;
    case 'V':
      SendVersionDigits();
      return;
    case 'v':
      SerialSendText("10", 2);
      return;
    case 'p':
      SerialSend('S');
      return;
    case 'a':
      SerialSend('Y');
      return;
    case 't':
      SendDeviceList();
      return;
    case 'T':
      Select(args[0]);
      return;
    case 'P':
      EnterProgramming(args);
      return;
    case 'L':
      LeaveProgramming();
      SerialSend(REPLY_DONE);
      return;
    case 'x':
    case 'y':
      Led(letter == 'x');
      SerialSend(REPLY_DONE);
      return;
    case '2':  // link test
    case '3':  // the board has no 3.3 V supply of its own to switch
      SerialSend(REPLY_DONE);
      return;
    case 'B':
      if (programming && device.kind == kAvr && !AvrSpeedUp(args[0])) {
        programming = false;
        TargetRelease();
        SerialSend(REPLY_FAILED);
        return;
      }
      SerialSend(REPLY_DONE);
      return;
    case ESCAPE:  // resynchronises; not answered
      return;
    default:
      break;
  }
  if (IsDeviceCommand(letter)) {
    DeviceCommand(letter, args);
  } else {
    SerialSend(REPLY_UNKNOWN);
  }
}

int main(void) {
  // A bootloader may have left the watchdog running: it would reset the box
  // in the middle of a job.
  MCUSR = 0;
  wdt_disable();
  LED_DDR |= _BV(LED_BIT);
  ClockInit();
  SerialInit();
  sei();
  for (;;) {
    while (!SerialPending() && AvrReadAhead()) {
    }
    const uint8_t letter = SerialWait();
    if (letter != 'R') AvrForgetReadAhead();
    if ((letter == 'c' || letter == 'C') && programming && device.kind == kAvr &&
        (device.flags & kPaged)) {
      AvrLoadByte(letter);
      continue;
    }
    uint8_t args[4];
    const uint8_t count = ArgumentCount(letter);
    bool complete = true;
    for (uint8_t i = 0; i < count && complete; ++i) {
      complete = SerialTake(&args[i], ARGUMENT_TIMEOUT_MS);
    }
    if (complete) Execute(letter, args);
  }
}
