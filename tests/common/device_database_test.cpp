// The device database read whole: its entries, the chips each program lists,
// the chip names and the closest of them to a typed name.
#include "common/device_database.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

const std::vector<std::string> kNames = {
    "ATMEGA8",   "ATMEGA88", "ATMEGA8515", "ATMEGA16",  "ATMEGA162", "ATTINY12L",
    "ATTINY12V", "ATTINY26", "AT90S2313",  "AT90S2323", "AT17LV010", "AT17LV002",
};

// A data directory, with its slash, that holds only this database.
std::string DataDirWith(const std::string& database) {
  const std::string dir = testing_support::MakeTempDir() + "/";
  testing_support::WriteFile(dir + "FEATURE.CFG", database);
  return dir;
}

std::vector<std::string> Listed(const std::vector<ListedChip>& chips) {
  std::vector<std::string> listed;
  for (const ListedChip& chip : chips) {
    listed.push_back(chip.name + " " + std::to_string(chip.flashBytes) + " " +
                     std::to_string(chip.eepromBytes));
  }
  return listed;
}

// An entry runs from its DEVICE line to the next; its values stop at the bit
// list marker, skip comments, and decide which program lists it.
TEST(DeviceDatabase, EntriesTheirValuesAndTheChipsOfEachKind) {
  const std::string dir = DataDirWith(
      "; before any entry\n"
      "DEVICE ATMEGA8\n"
      "  own code: $21\n"
      "  standard code: $76\n"
      "; a comment inside the values\n"
      "  fuse class: 5\n"
      "  flash: 8192\n"
      "  eeprom: 512\n"
      "  b: 1\n"
      "  word bits: 16\n"
      "  page mask: 63\n"
      "PAGES: 9\n"
      "CKSEL0: 0\n"
      "SIGN 1E9307\n"
      "DEVICE\tATTINY12L  ATTINY12V\r\n"
      "  own code: $55\n"
      "  standard code: $55\n"
      "  fuse class: 2\n"
      "  flash: 1024\n"
      "  eeprom: 64\n"
      "  b: 1\n"
      "  word bits: 16\n"
      "  page mask: 0\n"
      "PAGES: 9\n"
      "DEVICE AT17LV65\n"
      "  code: $10\n"
      "  family: 1\n"
      "  memory: 8192\n"
      "  page: 64\n"
      "DEVICE SHORT\n"
      "  code: 1\n"
      "DEVICE ATMEGA8\n");
  const std::optional<DeviceDatabase> database = ReadDeviceDatabase(dir + "FEATURE.CFG");
  ASSERT_TRUE(database.has_value());
  ASSERT_EQ(database->lines.size(), 32u);
  EXPECT_EQ(database->lines[14], "DEVICE\tATTINY12L  ATTINY12V");

  const std::vector<DatabaseEntry>& entries = database->entries;
  ASSERT_EQ(entries.size(), 5u);
  const std::size_t bounds[][2] = {{1, 14}, {14, 24}, {24, 29}, {29, 31}, {31, 32}};
  for (std::size_t k = 0; k < entries.size(); ++k) {
    EXPECT_EQ(entries[k].firstLine, bounds[k][0]) << k;
    EXPECT_EQ(entries[k].endLine, bounds[k][1]) << k;
  }
  EXPECT_EQ(entries[0].values, (std::vector<int32_t>{0x21, 0x76, 5, 8192, 512, 1, 16, 63}));
  EXPECT_TRUE(entries[0].hasBitList);
  EXPECT_EQ(entries[1].names, (std::vector<std::string>{"ATTINY12L", "ATTINY12V"}));
  EXPECT_EQ(entries[2].values, (std::vector<int32_t>{0x10, 1, 8192, 64}));
  EXPECT_FALSE(entries[2].hasBitList);

  // Each name of a line on its own; an entry short of values is no chip.
  EXPECT_EQ(
      Listed(DatabaseChips(*database, ChipKind::Microcontroller)),
      (std::vector<std::string>{"ATMEGA8 8192 512", "ATTINY12L 1024 64", "ATTINY12V 1024 64"}));
  EXPECT_EQ(Listed(DatabaseChips(*database, ChipKind::ConfigurationMemory)),
            std::vector<std::string>{"AT17LV65 8192 0"});
  EXPECT_EQ(DatabaseChipNames(*database),
            (std::vector<std::string>{"ATMEGA8", "ATTINY12L", "ATTINY12V", "AT17LV65", "SHORT"}));
}

TEST(ClosestChipNames, NamesAreTheWordsOfTheDeviceLines) {
  const std::string dir = DataDirWith(
      "; every device line names a chip\n"
      "DEVICE ATMEGA8\r\n"
      "  own code: $21\n"
      "DEVICE\tATTINY12L  ATTINY12V\n"
      "DEVICE ATMEGA8\n");
  const std::optional<DeviceDatabase> database = ReadDeviceDatabase(dir + "FEATURE.CFG");
  ASSERT_TRUE(database.has_value());
  EXPECT_EQ(DatabaseChipNames(*database),
            (std::vector<std::string>{"ATMEGA8", "ATTINY12L", "ATTINY12V"}));
  EXPECT_FALSE(ReadDeviceDatabase(dir + "MISSING.CFG").has_value());
}

TEST(ClosestChipNames, TheNearestNamesComeFirst) {
  struct Case {
    const char* typed;
    std::vector<std::string> closest;
  };
  for (const Case& c : {
           // One letter off, and the names that share its longest beginning.
           Case{"ATMEGA8L", {"ATMEGA8", "ATMEGA88", "ATMEGA8515"}},
           Case{"AT90S2312", {"AT90S2313"}},
           Case{"AT17LV040", {"AT17LV010", "AT17LV002"}},
           // Letters missing in front: only the edit distance finds it.
           Case{"ATINY26", {"ATTINY26"}},
           // Several at the same distance: at most four, the longer shared
           // beginning first, then the database's order.
           Case{"ATTINY13", {"ATTINY12L", "ATTINY12V", "ATTINY26"}},
           Case{"ATMEGA", {"ATMEGA8", "ATMEGA88", "ATMEGA16", "ATMEGA162"}},
           // A long variant of a name.
           Case{"ATMEGA16-16PU", {"ATMEGA16", "ATMEGA162"}},
           // Nothing near: no names at all rather than arbitrary ones.
           Case{"FOO", {}},
           Case{"PIC16F84", {}},
           Case{"", {}},
       }) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(ClosestChipNames(kNames, c.typed), c.closest);
  }
  EXPECT_EQ(ClosestChipNames({}, "ATMEGA8"), std::vector<std::string>{});
}

// The short part names other AVR tools use name the shipped entry they stand
// for, alone; one the database lacks names the entries nearest to it.
TEST(ClosestChipNames, AShortPartNameGivesTheEntryItStandsFor) {
  const std::optional<DeviceDatabase> shipped =
      ReadDeviceDatabase(testing_support::DataDir() + "FEATURE.CFG");
  ASSERT_TRUE(shipped.has_value());
  const std::vector<std::string> names = DatabaseChipNames(*shipped);
  struct Case {
    const char* typed;
    std::vector<std::string> closest;
  };
  for (const Case& c : {
           Case{"M8", {"ATMEGA8"}},
           Case{"m128", {"ATMEGA128"}},
           // The entry's L or V suffix.
           Case{"M163", {"ATMEGA163L"}},
           Case{"T12", {"ATTINY12L", "ATTINY12V"}},
           Case{"T2313", {"ATTINY2313"}},
           Case{"S8515", {"AT90S8515"}},
           Case{"1200", {"AT90S1200"}},
           Case{"89S53", {"AT89S53"}},
           Case{"89LS53", {"AT89LS53"}},
           Case{"17LV65", {"AT17LV65"}},
           // Not in the database: the nearest to ATMEGA328P.
           Case{"M328P", {"ATMEGA32", "ATMEGA128"}},
           // Words that are no short names keep the plain closest names.
           Case{"MEGA8", {"ATMEGA8"}},
           Case{"M", {}},
       }) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(ClosestChipNames(names, c.typed), c.closest);
  }
}

}  // namespace
