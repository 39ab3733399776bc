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
  ByteWide89,    // AT89S53 family: byte-wide code memory, 3-byte instructions
  ConfigMemory,  // serial configuration memory on the two-wire bus
};

// Where a lock write carries its bits and how the lock byte reads back.
enum class LockForm {
  Classic,  // write: byte 2 = 1111 1 LB2 LB1 1; read: xxxx x LB2 LB1 x
  Mega,     // write: byte 4 = 11 BLB12 BLB11 BLB02 BLB01 LB2 LB1; read the same
};

// A fuse bit that changes what the chip does in serial programming.
struct FuseBit {
  int byte = -1;  // 0 low, 1 high, 2 extended; -1 none
  int bit = 0;
};

struct ChipInfo {
  std::string_view name;  // as in the device database
  ChipKind kind;
  uint8_t ownCode;       // device code of the box's own models
  uint8_t stdCode;       // device code of the standard boxes (the same for bus memories)
  uint8_t fuseClass;     // 1..5: how fuse and lock bits are reached (0 for bus memories)
  uint32_t memoryBytes;  // flash, or the whole configuration memory
  uint16_t eepromBytes;
  uint16_t pageBytes;                // flash or bus write page; 0 = written byte by byte
  std::array<uint8_t, 3> signature;  // byte 0 first
  uint8_t calibrationBytes;
  LockForm lockForm;
  uint8_t fuseBytes;  // how many fuse bytes the chip has
  std::array<uint8_t, 3> fuseDefault;
  std::array<uint8_t, 3> fuseWritable;  // bits a serial fuse write may change
  FuseBit spien;                        // unprogrammed: serial programming is refused
  FuseBit rstdis;                       // programmed: serial programming is refused
  FuseBit eesave;                       // programmed: chip erase keeps the EEPROM
  // Self-timed working times, in microseconds.
  uint32_t flashWriteUs;   // one byte, or one page on paged chips
  uint32_t eepromWriteUs;  // one byte
  uint32_t eraseUs;
  uint32_t fuseWriteUs;  // fuse or lock write
  uint8_t busFamily;     // configuration memories: 1, 2 or 3
};

std::span<const ChipInfo> AllChips();
// By name, ignoring case.
const ChipInfo* FindChip(std::string_view name);
// The chip a device code selects, for the box's own models or the others.
const ChipInfo* FindByCode(uint8_t code, bool ownModel);

}  // namespace box
