// The devices the box programs, by the device code the programs select them
// with ("T"), and what the box must know to drive each: its instruction set,
// how its writes end, and their longest times from the data sheets.
#pragma once

#include <stdbool.h>
#include <stdint.h>

enum DeviceKind {
  kAvr = 1,       // 4-byte serial instructions, RESET low to program
  kByte89 = 2,    // AT89S53 and kin: 3-byte instructions, RESET high to program
  kBusMemory = 3  // configuration memory on the two-wire bus
};

enum DeviceFlag {
  kPaged = 0x01,         // flash written in pages (load, then 0x4C)
  kMegaLock = 0x02,      // lock bits in byte 4 of AC E0 (else in byte 2)
  kNoSync = 0x04,        // programming enable does not echo 0x53
  kPollReady = 0x08,     // F0 00 00 00 answers busy in bit 0
  kEraseReenter = 0x10,  // after a chip erase RESET is pulsed and programming re-entered
  kDataMemory = 0x20,    // AT89: a data EEPROM of its own
  kThreeAddress = 0x40,  // bus memory: three memory address bytes (else two)
};

struct Device {
  uint8_t code;
  uint8_t kind;
  uint8_t flags;
  // The value a location reads as while it is being written (0 = no data
  // polling); EEPROM: two values, during its erase and during its write.
  uint8_t flashPoll;
  uint8_t eepromPoll[2];
  // Longest times of a flash byte or page write, an EEPROM byte write, a
  // chip erase and a fuse or lock write, in milliseconds.
  uint8_t flashMs;
  uint8_t eepromMs;
  uint16_t eraseMs;
  uint8_t fuseMs;
};

// The device of a code; false when the box does not know the code.
bool FindDevice(uint8_t code, struct Device* device);
// The "t" list: every code once, in the table's order, then 0x00.
void SendDeviceList(void);
