#include "devices.h"

#include <avr/pgmspace.h>
#include <string.h>

#include "serial.h"

#define AVR_CHIP(code, flags, fpoll, ep0, ep1, flash, eeprom, erase, fuse) \
  { code, kAvr, flags, fpoll, {ep0, ep1}, flash, eeprom, erase, fuse }
#define BYTE89(code, flags, write) \
  { code, kByte89, flags, 0xFF, {0xFF, 0xFF}, write, write, 250, write }
#define BUS(code, flags) \
  { code, kBusMemory, flags, 0, {0, 0}, 0, 0, 0, 0 }

// The box family's own device codes. Times are the data sheets' maxima
// (the upper end where a sheet gives a range over the supply voltage).
static const struct Device kDevices[] PROGMEM = {
    AVR_CHIP(0x01, kNoSync | kEraseReenter, 0xFF, 0x00, 0xFF, 9, 9, 20, 20),        // AT90S1200
    AVR_CHIP(0x02, kEraseReenter, 0x7F, 0x80, 0x7F, 9, 9, 20, 9),                   // AT90S2313
    AVR_CHIP(0x03, 0, 0xFF, 0x00, 0xFF, 20, 20, 18, 20),                            // AT90S2323
    AVR_CHIP(0x04, 0, 0xFF, 0x00, 0xFF, 20, 20, 18, 20),                            // AT90S2343
    AVR_CHIP(0x05, 0, 0xFF, 0x00, 0xFF, 20, 20, 20, 20),                            // AT90S2333
    AVR_CHIP(0x06, 0, 0xFF, 0x00, 0xFF, 20, 20, 20, 20),                            // AT90S4433
    AVR_CHIP(0x07, 0, 0x7F, 0x80, 0x7F, 20, 20, 20, 9),                             // AT90S4414
    AVR_CHIP(0x08, 0, 0x7F, 0x80, 0x7F, 9, 9, 20, 9),                               // AT90S8515
    AVR_CHIP(0x09, 0, 0xFF, 0x00, 0xFF, 20, 20, 20, 20),                            // AT90S4434
    AVR_CHIP(0x0A, 0, 0xFF, 0x00, 0xFF, 20, 20, 20, 9),                             // AT90S8535
    AVR_CHIP(0x11, 0, 0xFF, 0xFF, 0xFF, 20, 20, 20, 9),                             // ATtiny12
    AVR_CHIP(0x12, 0, 0xFF, 0xFF, 0xFF, 5, 9, 9, 9),                                // ATtiny15
    AVR_CHIP(0x13, kPaged | kMegaLock, 0xFF, 0xFF, 0xFF, 5, 9, 9, 9),               // ATtiny26
    AVR_CHIP(0x21, kPaged | kMegaLock, 0xFF, 0xFF, 0xFF, 14, 4, 28, 2),             // ATmega161
    AVR_CHIP(0x22, kPaged | kMegaLock, 0xFF, 0xFF, 0xFF, 16, 4, 32, 2),             // ATmega163
    AVR_CHIP(0x23, kPaged | kMegaLock, 0xFF, 0xFF, 0xFF, 5, 9, 9, 5),               // ATmega8
    AVR_CHIP(0x24, kPaged | kMegaLock | kPollReady, 0xFF, 0xFF, 0xFF, 5, 9, 9, 5),  // ATmega16
    AVR_CHIP(0x25, kPaged | kMegaLock, 0xFF, 0xFF, 0xFF, 5, 9, 9, 5),               // ATmega32
    AVR_CHIP(0x26, kPaged | kMegaLock, 0xFF, 0xFF, 0xFF, 5, 9, 9, 5),               // ATmega64
    AVR_CHIP(0x27, kPaged | kMegaLock, 0xFF, 0xFF, 0xFF, 5, 10, 10, 5),             // ATmega128
    AVR_CHIP(0x28, kPaged | kMegaLock, 0xFF, 0xFF, 0xFF, 5, 9, 9, 5),               // ATmega8515
    AVR_CHIP(0x29, kPaged | kMegaLock, 0xFF, 0xFF, 0xFF, 5, 9, 9, 5),               // ATmega8535
    AVR_CHIP(0x2A, kPaged | kMegaLock, 0, 0, 0, 5, 9, 9, 16),                       // ATmega162
    AVR_CHIP(0x2B, kPaged | kMegaLock, 0xFF, 0xFF, 0xFF, 5, 9, 9, 5),               // ATmega169
    AVR_CHIP(0x14, 0, 0xFF, 0x00, 0xFF, 20, 20, 18, 20),                            // ATtiny22
    AVR_CHIP(0x15, kPaged | kMegaLock | kPollReady, 0, 0, 0, 5, 4, 9, 9),           // ATtiny2313
    AVR_CHIP(0x2C, kPaged, 0xFF, 0x80, 0x7F, 56, 9, 112, 9),                        // ATmega103
    BYTE89(0x31, 0, 10),                                                            // AT89S53
    BYTE89(0x32, 0, 10),                                                            // AT89LS53
    BYTE89(0x33, kDataMemory, 10),                                                  // AT89S8252
    BUS(0xC1, 0),                                                                   // AT17LV65
    BUS(0xC2, 0),                                                                   // AT17LV128
    BUS(0xC3, 0),                                                                   // AT17LV256
    BUS(0xC4, kThreeAddress),                                                       // AT17LV512
    BUS(0xC5, kThreeAddress),                                                       // AT17LV010
    BUS(0xC6, kThreeAddress),                                                       // AT17LV002
};

#define DEVICE_COUNT (sizeof kDevices / sizeof kDevices[0])

bool FindDevice(uint8_t code, struct Device* device) {
  for (uint8_t i = 0; i < DEVICE_COUNT; ++i) {
    if (pgm_read_byte(&kDevices[i].code) == code) {
      memcpy_P(device, &kDevices[i], sizeof *device);
      return true;
    }
  }
  return false;
}

void SendDeviceList(void) {
  for (uint8_t i = 0; i < DEVICE_COUNT; ++i) SerialSend(pgm_read_byte(&kDevices[i].code));
  SerialSend(0x00);
}
