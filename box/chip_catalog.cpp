#include "box/chip_catalog.h"

#include <cctype>

namespace box {
namespace {

// Marks a fuse that a chip does not have or that cannot be reached serially. Low, High and Ext
// below build the real positions.
constexpr FuseBit kNone{};
// The first number is the index of the fuse byte in Fuses::initial and Fuses::writable, the second
// the bit within it. High(5) is therefore mask 0x20 in byte 1.
constexpr FuseBit Low(int bit) {
  return {0, bit};
}
constexpr FuseBit High(int bit) {
  return {1, bit};
}
constexpr FuseBit Ext(int bit) {
  return {2, bit};
}

// All in microseconds. Rows give them by position, so the order flash, EEPROM, erase, fuse
// matters; a swap would compile unnoticed.
struct Times {
  uint32_t flash, eeprom, erase, fuse;
};

// count says how many of the three bytes the chip has; the unused ones are filled with 0xFF and a
// writable mask of 0. In writable a set bit is one that serial programming can change. The last
// three members locate particular fuses, or are kNone.
struct Fuses {
  uint8_t count;
  std::array<uint8_t, 3> initial;
  std::array<uint8_t, 3> writable;
  FuseBit spien, rstdis, eesave;
};

// Fills ChipInfo by position, so this list must follow the member order of the struct. Neighbours
// such as own and std have the same type, and exchanging them would compile and give the device
// the wrong code. flash, eeprom and page are in bytes; page is 0 for chips without a page buffer.
constexpr ChipInfo Avr(std::string_view name, uint8_t own, uint8_t std, uint8_t fuseClass,
                       uint32_t flash, uint16_t eeprom, uint16_t page,
                       std::array<uint8_t, 3> signature, uint8_t cal, LockForm lock, Fuses fuses,
                       Times t) {
  return ChipInfo{name,          ChipKind::AvrWord,
                  own,           std,
                  fuseClass,     flash,
                  eeprom,        page,
                  signature,     cal,
                  lock,          fuses.count,
                  fuses.initial, fuses.writable,
                  fuses.spien,   fuses.rstdis,
                  fuses.eesave,  t.flash,
                  t.eeprom,      t.erase,
                  t.fuse,        0};
}

constexpr ChipInfo Byte89(std::string_view name, uint8_t own, uint8_t std, uint32_t flash,
                          uint16_t eeprom, uint32_t writeUs) {
  // No erase time is published for these parts; the figure of their
  // closest relatives (AT89S51/52) is used.
  return ChipInfo{.name = name,
                  .kind = ChipKind::ByteWide89,
                  .ownCode = own,
                  .stdCode = std,
                  .fuseClass = 1,
                  .memoryBytes = flash,
                  .eepromBytes = eeprom,
                  .flashWriteUs = writeUs,
                  .eepromWriteUs = writeUs,
                  .eraseUs = 250000,
                  .fuseWriteUs = writeUs};
}

// Both numberings share one code, so these memories are selected by the same byte on own and
// standard boxes. bytes is the full capacity, for example 0x8000 for AT17LV256, and the 5000 us
// page write time is the default that the help text gives for writetime.
constexpr ChipInfo Bus(std::string_view name, uint8_t code, uint32_t bytes, uint16_t page,
                       uint8_t family) {
  return ChipInfo{.name = name,
                  .kind = ChipKind::ConfigMemory,
                  .ownCode = code,
                  .stdCode = code,
                  .memoryBytes = bytes,
                  .pageBytes = page,
                  .flashWriteUs = 5000,
                  .busFamily = family};
}

// Fuse sets that several chips share.
constexpr Fuses kNoSerialFuse{1, {0xDF, 0xFF, 0xFF}, {0, 0, 0}, kNone, kNone, kNone};
constexpr Fuses Shared(uint8_t initial) {  // FSTRT or RCEN in bit 0, read with the lock bits
  return {1, {initial, 0xFF, 0xFF}, {0x01, 0, 0}, kNone, kNone, kNone};
}
// The mask 0x1F makes the low five bits writable; the top three bits of 0xDA are outside it.
constexpr Fuses kFuseInByte2{1, {0xDA, 0xFF, 0xFF}, {0x1F, 0, 0}, kNone, kNone, kNone};
// The high-byte mask 0xDF leaves out bit 5, which is SPIEN at High(5), so serial programming
// cannot switch itself off. A fuse counts as programmed when it is 0: in 0xD9 bit 5 is 0, so
// serial programming is enabled, and bit 3 is 1, so EESAVE is off. The reset-disable position
// differs between chips and is passed in.
constexpr Fuses Mega(uint8_t low, uint8_t high, FuseBit rstdis) {
  return {2, {low, high, 0xFF}, {0xFF, 0xDF, 0}, High(5), rstdis, High(3)};
}
// As Mega, with a third fuse byte that has its own mask: 0x03 for ATMEGA64 opens just its two
// lowest bits, while ATMEGA162 uses 0x1E.
constexpr Fuses MegaExt(uint8_t low, uint8_t high, uint8_t ext, uint8_t extWritable,
                        FuseBit rstdis) {
  return {3, {low, high, ext}, {0xFF, 0xDF, extWritable}, High(5), rstdis, High(3)};
}

// The two AT90 sets differ in their flash and EEPROM times, 4000 against 9000 us, and share the
// erase and fuse times. Chips that fit none of these sets spell out their own four numbers in the
// row.
constexpr Times kAt90Fast{4000, 4000, 20000, 9000};
constexpr Times kAt90Slow{9000, 9000, 20000, 9000};
constexpr Times kMega{4500, 9000, 9000, 4500};

constexpr LockForm C = LockForm::Classic;
constexpr LockForm M = LockForm::Mega;
constexpr LockForm T = LockForm::Tiny;

// Own codes are the box family's numbering: 0x01.. classic AVR, 0x11.. tiny,
// 0x21.. mega, 0x31.. AT89, 0xC1.. bus memories. Standard codes are the
// usual ones of boxes of this protocol.
constexpr ChipInfo kChips[] = {
    Avr("AT90S1200", 0x01, 0x13, 1, 1024, 64, 0, {0x1E, 0x90, 0x01}, 0, C, kNoSerialFuse,
        {4000, 4000, 20000, 9000}),
    Avr("AT90S2313", 0x02, 0x20, 1, 2048, 128, 0, {0x1E, 0x91, 0x01}, 0, C, kNoSerialFuse,
        kAt90Fast),
    Avr("AT90S2323", 0x03, 0x48, 2, 2048, 128, 0, {0x1E, 0x91, 0x02}, 0, C, Shared(0xDE),
        {9000, 9000, 18000, 9000}),
    Avr("AT90S2343", 0x04, 0x4C, 2, 2048, 128, 0, {0x1E, 0x91, 0x03}, 0, C, Shared(0xDE),
        {9000, 9000, 18000, 9000}),
    Avr("AT90S2333", 0x05, 0x34, 3, 2048, 128, 0, {0x1E, 0x91, 0x05}, 0, C, kFuseInByte2,
        kAt90Slow),
    Avr("AT90S4433", 0x06, 0x30, 3, 4096, 256, 0, {0x1E, 0x92, 0x03}, 0, C, kFuseInByte2,
        kAt90Slow),
    Avr("AT90S4414", 0x07, 0x28, 1, 4096, 256, 0, {0x1E, 0x92, 0x01}, 0, C, kNoSerialFuse,
        kAt90Slow),
    Avr("AT90S8515", 0x08, 0x38, 1, 8192, 512, 0, {0x1E, 0x93, 0x01}, 0, C, kNoSerialFuse,
        kAt90Fast),
    Avr("AT90S4434", 0x09, 0x6C, 2, 4096, 256, 0, {0x1E, 0x92, 0x02}, 0, C, Shared(0xDF),
        kAt90Slow),
    Avr("AT90S8535", 0x0A, 0x68, 2, 8192, 512, 0, {0x1E, 0x93, 0x03}, 0, C, Shared(0xDF),
        kAt90Slow),
    // The tiny12/15 fuse byte is written whole, SPIEN and RSTDISBL included.
    Avr("ATTINY12", 0x11, 0x55, 4, 1024, 64, 0, {0x1E, 0x90, 0x05}, 1, C,
        {1, {0x52, 0xFF, 0xFF}, {0xFF, 0, 0}, Low(5), Low(4), kNone}, {4500, 9000, 20000, 9000}),
    Avr("ATTINY15", 0x12, 0x56, 4, 1024, 64, 0, {0x1E, 0x90, 0x06}, 1, C,
        {1, {0x5C, 0xFF, 0xFF}, {0xF3, 0, 0}, Low(5), Low(4), kNone}, {4100, 8200, 8200, 9000}),
    Avr("ATTINY26", 0x13, 0x5E, 5, 2048, 128, 32, {0x1E, 0x91, 0x09}, 4, T,
        {2, {0xE1, 0xF7, 0xFF}, {0xFF, 0x17, 0}, High(3), High(4), High(2)},
        {4500, 9000, 9000, 9000}),
    Avr("ATMEGA161", 0x21, 0x60, 4, 16384, 512, 128, {0x1E, 0x94, 0x01}, 0, M,
        {1, {0xDA, 0xFF, 0xFF}, {0x57, 0, 0}, Low(5), kNone, kNone}, {14000, 3400, 28000, 2000}),
    Avr("ATMEGA163", 0x22, 0x64, 5, 16384, 512, 128, {0x1E, 0x94, 0x02}, 1, M,
        {2, {0xDF, 0xFF, 0xFF}, {0xCF, 0x07, 0}, Low(5), kNone, kNone}, {16000, 4000, 32000, 2000}),
    Avr("ATMEGA8", 0x23, 0x76, 5, 8192, 512, 64, {0x1E, 0x93, 0x07}, 4, M,
        Mega(0xE1, 0xD9, High(7)), kMega),
    Avr("ATMEGA16", 0x24, 0x74, 5, 16384, 512, 128, {0x1E, 0x94, 0x03}, 4, M,
        Mega(0xE1, 0x99, kNone), kMega),
    Avr("ATMEGA32", 0x25, 0x72, 5, 32768, 1024, 128, {0x1E, 0x95, 0x02}, 4, M,
        Mega(0xE1, 0x99, kNone), kMega),
    Avr("ATMEGA64", 0x26, 0x45, 5, 65536, 2048, 256, {0x1E, 0x96, 0x02}, 4, M,
        MegaExt(0xE1, 0x99, 0xFD, 0x03, kNone), kMega),
    Avr("ATMEGA128", 0x27, 0x43, 5, 131072, 4096, 256, {0x1E, 0x97, 0x02}, 4, M,
        MegaExt(0xE1, 0x99, 0xFD, 0x03, kNone), {5000, 10000, 10000, 4500}),
    Avr("ATMEGA8515", 0x28, 0x3A, 5, 8192, 512, 64, {0x1E, 0x93, 0x06}, 4, M,
        Mega(0xE1, 0xD9, kNone), kMega),
    Avr("ATMEGA8535", 0x29, 0x69, 5, 8192, 512, 64, {0x1E, 0x93, 0x08}, 4, M,
        Mega(0xE1, 0xD9, kNone), kMega),
    Avr("ATMEGA162", 0x2A, 0x62, 5, 16384, 512, 128, {0x1E, 0x94, 0x04}, 1, M,
        MegaExt(0x62, 0x99, 0xFF, 0x1E, kNone), {4500, 9000, 9000, 16000}),
    Avr("ATMEGA169", 0x2B, 0x78, 5, 16384, 512, 128, {0x1E, 0x94, 0x05}, 1, M,
        MegaExt(0x62, 0x99, 0xFF, 0x0F, Ext(0)), kMega),
    // The ATtiny22 is programmed as the AT90S2343; standard boxes know it by
    // that device's code.
    Avr("ATTINY22", 0x14, 0x4C, 2, 2048, 128, 0, {0x1E, 0x91, 0x06}, 0, C, Shared(0xDE),
        {9000, 9000, 18000, 9000}),
    // Standard boxes reach the ATtiny2313 by the ATtiny26's code.
    Avr("ATTINY2313", 0x15, 0x5E, 5, 2048, 128, 32, {0x1E, 0x91, 0x0A}, 2, T,
        {3, {0x64, 0xDF, 0xFF}, {0xFF, 0xDF, 0x01}, High(5), High(0), High(6)},
        {4500, 4000, 4000, 4500}),
    // Its fuse byte goes in byte 2 (1011 EESAVE 1 SUT1 SUT0); SPIEN is not
    // writable serially.
    Avr("ATMEGA103", 0x2C, 0x41, 3, 131072, 4096, 256, {0x1E, 0x97, 0x01}, 0, C,
        {1, {0xDF, 0xFF, 0xFF}, {0x0B, 0, 0}, kNone, kNone, Low(3)}, {22000, 4000, 112000, 9000}),
    Byte89("AT89S53", 0x31, 0x87, 12288, 0, 2500),
    Byte89("AT89LS53", 0x32, 0x87, 12288, 0, 5000),
    Byte89("AT89S8252", 0x33, 0x86, 8192, 2048, 2500),
    Bus("AT17LV65", 0xC1, 0x2000, 64, 1),
    Bus("AT17LV128", 0xC2, 0x4000, 64, 1),
    Bus("AT17LV256", 0xC3, 0x8000, 64, 1),
    Bus("AT17LV512", 0xC4, 0x10000, 128, 2),
    Bus("AT17LV010", 0xC5, 0x20000, 128, 2),
    Bus("AT17LV002", 0xC6, 0x40000, 128, 3),
};

// Ignores case. The sizes are compared first, so a name that is just the beginning of another does
// not match and the loop can index both texts.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // toupper is defined for unsigned char values; a negative char, as from a non-ASCII byte, must
    // be converted first.
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Gives the rows in table order, which is also the order in which the "t" command lists the codes.
std::span<const ChipInfo> AllChips() {
  return kChips;
}

// Two passes, so that an exact name in any row wins over a suffix match in an earlier one. Returns
// null when neither pass finds the name.
const ChipInfo* FindChip(std::string_view name) {
  for (const ChipInfo& chip : kChips) {
    if (SameName(chip.name, name)) return &chip;
  }
  // The device database names some parts with their voltage suffix.
  for (const ChipInfo& chip : kChips) {
    // Accepts one extra letter, L or V in either case: "ATmega8L" finds ATMEGA8, while "ATmega8A"
    // finds nothing. The size test comes first and ensures that name is not empty when back() is
    // called. The entry returned carries the name without the suffix.
    if (name.size() == chip.name.size() + 1 &&
        SameName(chip.name, name.substr(0, chip.name.size())) &&
        std::string_view("LlVv").find(name.back()) != std::string_view::npos) {
      return &chip;
    }
  }
  return nullptr;
}

// Own codes are unique in the table, standard codes are not. Standard 0x5E gives ATTINY26 although
// ATTINY2313 has it too, 0x4C gives AT90S2343 before ATTINY22, and 0x87 gives AT89S53 before
// AT89LS53. Moving one of those rows above its partner would change what a standard box selects.
// An unknown code gives null, which the box reports as a refused "T".
const ChipInfo* FindByCode(uint8_t code, bool ownModel) {
  for (const ChipInfo& chip : kChips) {
    if ((ownModel ? chip.ownCode : chip.stdCode) == code) return &chip;
  }
  return nullptr;
}

}  // namespace box
