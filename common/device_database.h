// The device database FEATURE.CFG read whole, for what stands beside the
// programs' own lookup in it: --list, the closest names, the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct DatabaseEntry {
  // Its DEVICE line and one past its last line, as indices of the lines.
  std::size_t firstLine = 0;
  std::size_t endLine = 0;
  // The words of the DEVICE line but "DEVICE": every name it goes by.
  std::vector<std::string> names;
  // The value lines before the bit list marker, converted as the programs
  // convert them; at most eight, comment and empty lines left out.
  std::vector<int32_t> values;
  // The bit list marker ("PAGES"), which only a microcontroller's entry has.
  bool hasBitList = false;
};

struct DeviceDatabase {
  std::vector<std::string> lines;  // CP866, each as the programs read a line
  std::vector<DatabaseEntry> entries;
};

// The database at path; nullopt, with the open's stderr line (and hint),
// when it cannot be opened.
std::optional<DeviceDatabase> ReadDeviceDatabase(const std::string& path,
                                                 std::string_view hint = {});

// Which entries of the database a program can work on: a microcontroller's
// entry has the bit list marker, a configuration memory's has not.
enum class ChipKind { Microcontroller, ConfigurationMemory };

struct ListedChip {
  std::string name;
  // Flash and EEPROM of a microcontroller; the memory of a configuration
  // memory in flashBytes, eepromBytes unused.
  int32_t flashBytes = 0;
  int32_t eepromBytes = 0;
};

// The entries of that kind with the values it needs, each name of a device
// line on its own.
std::vector<ListedChip> DatabaseChips(const DeviceDatabase& database, ChipKind kind);

// Every chip name of the database once, in the order of its DEVICE lines.
std::vector<std::string> DatabaseChipNames(const DeviceDatabase& database);

// The name a short part name of other AVR tools stands for, upper-cased:
// M8 ATMEGA8, T2313 ATTINY2313, S8515 and 8515 AT90S8515, 89S53 AT89S53,
// 17LV65 AT17LV65; empty for any other word.
std::string LongPartName(std::string_view typed);

// The few names closest to typed, as ClosestWords (common/closest_words.h)
// finds them; empty when no name is near. A short part name gives the entry
// it stands for (with its L or V suffix) alone, or else the names closest to
// what it stands for.
std::vector<std::string> ClosestChipNames(const std::vector<std::string>& names,
                                          std::string_view typed);

// The words of a database line, between blanks and tabs.
std::vector<std::string> LineWords(std::string_view line);
