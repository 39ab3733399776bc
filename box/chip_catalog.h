// The chips the emulated box knows: one table of facts, read by the chip
// models and by the box firmware (device codes). Nothing else in the box
// carries chip numbers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace box {

enum class ChipKind {
  AvrWord,       // AVR: flash in 16-bit words, 4-byte serial instructions
  ByteWide89,    // AT89S53 family and AT89S8252: byte-wide code memory, 3-byte instructions
  ConfigMemory,  // serial configuration memory on the two-wire bus
};

// Where a lock write carries its bits and how the lock byte reads back.
enum class LockForm {
  Classic,  // write: byte 2 = 1111 1 LB2 LB1 1; read: xxxx x LB2 LB1 x
  Mega,     // write: byte 4 = 11 BLB12 BLB11 BLB02 BLB01 LB2 LB1; read the same
  Tiny,     // write: byte 4 = 1111 11 LB2 LB1 (no boot lock bits); read the same
};

// The later instruction set: the lock bits travel in the fourth byte.
constexpr bool LockInFourthByte(LockForm form) {
  return form != LockForm::Classic;
}
// The bits of the lock byte that the chip has; the others read as 1.
constexpr uint8_t LockBitsOf(LockForm form) {
  switch (form) {
    case LockForm::Classic:
      return 0x06;
    case LockForm::Mega:
      return 0x3F;
    case LockForm::Tiny:
      return 0x03;
  }
  return 0;
}

// A fuse bit that changes what the chip does in serial programming.
struct FuseBit {
  int byte = -1;  // 0 low, 1 high, 2 extended; -1 none
  int bit = 0;
};

// Fields a chip kind does not use keep their defaults: no signature, no
// fuses, no own working time.
struct ChipInfo {
  std::string_view name;  // as in the device database
  ChipKind kind = ChipKind::AvrWord;
  uint8_t ownCode = 0;       // device code of the box's own models
  uint8_t stdCode = 0;       // device code of the standard boxes (the same for bus memories)
  uint8_t fuseClass = 0;     // 1..5: how fuse and lock bits are reached (0 for bus memories)
  uint32_t memoryBytes = 0;  // flash, or the whole configuration memory
  uint16_t eepromBytes = 0;
  uint16_t pageBytes = 0;  // flash or bus write page; 0 = byte by byte
  std::array<uint8_t, 3> signature = {0xFF, 0xFF, 0xFF};  // byte 0 first
  uint8_t calibrationBytes = 0;
  LockForm lockForm = LockForm::Classic;
  uint8_t fuseBytes = 0;  // how many fuse bytes the chip has
  std::array<uint8_t, 3> fuseDefault = {0xFF, 0xFF, 0xFF};
  std::array<uint8_t, 3> fuseWritable = {0, 0, 0};  // bits a serial fuse write may change
  FuseBit spien = {};                               // unprogrammed: serial programming is refused
  FuseBit rstdis = {};                              // programmed: serial programming is refused
  FuseBit eesave = {};                              // programmed: chip erase keeps the EEPROM
  // Self-timed working times, in microseconds.
  uint32_t flashWriteUs = 0;   // one byte, or one page on paged chips
  uint32_t eepromWriteUs = 0;  // one byte
  uint32_t eraseUs = 0;
  uint32_t fuseWriteUs = 0;  // fuse or lock write
  uint8_t busFamily = 0;     // configuration memories: 1, 2 or 3
};

std::span<const ChipInfo> AllChips();
// By name, ignoring case.
const ChipInfo* FindChip(std::string_view name);
// The chip a device code selects, for the box's own models or the others.
const ChipInfo* FindByCode(uint8_t code, bool ownModel);

}  // namespace box
