// The device database read the way the programs read it, checked against
// itself (name search, labels, markers) and against the emulated chips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "box/chip_catalog.h"
#include "common/device_database.h"
#include "tests/box/box_link.h"
#include "tests/support/run_program.h"

namespace box_test {
namespace {

// The shipped database, read by the programs' own reader.
const DeviceDatabase& Database() {
  static const DeviceDatabase database =
      ReadDeviceDatabase(testing_support::SourceDir() + "/data/FEATURE.CFG").value();
  return database;
}

bool Contains(const std::string& line, std::string_view word) {
  return line.find(word) != std::string::npos;
}

// The text after the last blank, tab or colon, as the programs take a value.
std::string LastToken(const std::string& line) {
  std::size_t cut = line.find_last_of(" \t:");
  return cut == std::string::npos ? line : line.substr(cut + 1);
}

// Decimal or $hex, as the programs convert values; nullopt on failure.
std::optional<long> Value(const std::string& line) {
  std::string token = LastToken(line);
  int base = 10;
  if (!token.empty() && token[0] == '$') {
    token.erase(0, 1);
    base = 16;
  }
  if (token.empty()) return std::nullopt;
  std::size_t used = 0;
  long value = std::stol(token, &used, base);
  if (used != token.size()) return std::nullopt;
  return value;
}

const char* const kSwitchWords[] = {
    "COM1", "COM2", "COM3", "COM4", "W",   "WL",  "R",   "V",     "CAL",   "WF",    "3.3",  "WOT",
    "WOV",  "YES",  "ON",   "OFF",  "LB1", "LB2", "LB3", "BLB01", "BLB02", "BLB11", "BLB12"};

TEST(FeatureCfg, EveryNameFindsItsOwnEntryAndLabelsAreLowerCase) {
  const std::vector<std::string>& lines = Database().lines;
  const std::vector<DatabaseEntry>& entries = Database().entries;
  ASSERT_EQ(entries.size(), 36u);
  for (const DatabaseEntry& entry : entries) {
    for (const std::string& name : entry.names) {
      SCOPED_TRACE(name);
      std::size_t found = 0;
      while (found < lines.size() && !Contains(lines[found], name)) ++found;
      EXPECT_EQ(found, entry.firstLine);
    }
    const bool micro =
        entry.firstLine + 9 < entry.endLine && Contains(lines[entry.firstLine + 9], "PAGES");
    const std::size_t values = micro ? 8 : 4;
    for (std::size_t i = entry.firstLine + 1; i <= entry.firstLine + values; ++i) {
      SCOPED_TRACE(lines[i]);
      const std::string label = lines[i].substr(0, lines[i].size() - LastToken(lines[i]).size());
      EXPECT_TRUE(std::none_of(label.begin(), label.end(),
                               [](unsigned char c) { return std::isupper(c); }));
      EXPECT_TRUE(Value(lines[i]).has_value());
    }
  }
}

TEST(FeatureCfg, SwitchWordsAndBitNamesMeetTheRightLines) {
  const std::vector<std::string>& lines = Database().lines;
  for (const DatabaseEntry& entry : Database().entries) {
    const std::size_t pages = entry.firstLine + 9;
    if (pages >= entry.endLine || !Contains(lines[pages], "PAGES")) continue;
    SCOPED_TRACE(entry.names[0]);
    // Looked up from the value lines on, a switch word stops at the marker,
    // whose bit number 9 selects no bit.
    for (const char* word : kSwitchWords) {
      std::size_t i = entry.firstLine + 1;
      while (i < entry.endLine && !Contains(lines[i], word)) ++i;
      EXPECT_EQ(i, pages) << word;
    }
    EXPECT_EQ(Value(lines[pages]), 9);
    std::size_t sign = pages + 1;
    bool high = false;
    for (; sign < entry.endLine && !Contains(lines[sign], "SIGN"); ++sign) {
      const std::string& line = lines[sign];
      const std::string name = line.substr(0, line.find(':'));
      std::optional<long> bit = Value(line);
      ASSERT_TRUE(bit.has_value()) << line;
      EXPECT_TRUE((*bit >= 0 && *bit <= 7) || (*bit >= 10 && *bit <= 17)) << line;
      // The high fuse byte is read when the list reaches bit 10, so it comes first.
      if (*bit >= 10 && !high) {
        EXPECT_EQ(*bit, 10) << line;
      }
      if (*bit >= 10) high = true;
      // A bit named like a switch (LB1 of the shared byte) is for the report
      // only: the switch finds the marker first.
      const bool isSwitch = std::find(std::begin(kSwitchWords), std::end(kSwitchWords), name) !=
                            std::end(kSwitchWords);
      std::size_t i = entry.firstLine + 1;
      while (i < entry.endLine && !Contains(lines[i], name)) ++i;
      EXPECT_EQ(i, isSwitch ? pages : sign) << name;
    }
    EXPECT_LT(sign, entry.endLine) << "no SIGN line";
  }
}

// The database and the emulated chips agree: every entry's chip is selected
// with both codes, enters programming mode and shows a signature of its SIGN
// line; every bus memory answers on the bus.
TEST(FeatureCfg, TheEmulatedBoxAgreesWithEveryEntry) {
  const std::vector<std::string>& lines = Database().lines;
  for (const DatabaseEntry& entry : Database().entries) {
    const std::string& name = entry.names[0];
    SCOPED_TRACE(name);
    const box::ChipInfo* chip = box::FindChip(name);
    ASSERT_NE(chip, nullptr);
    auto value = [&](std::size_t line) {
      return Value(lines[entry.firstLine + line]).value_or(-1);
    };
    if (chip->kind == box::ChipKind::ConfigMemory) {
      EXPECT_EQ(value(2), chip->busFamily);
      EXPECT_EQ(value(3), static_cast<long>(chip->memoryBytes));
      EXPECT_EQ(value(4), chip->pageBytes);
      BoxLink link("model=avrisp,chip=" + name);
      const int mode = chip->busFamily == 1 ? 2 : 1;
      EXPECT_EQ(link.Talk(B({'T', static_cast<int>(value(1)), 'x', 'P', mode})), kCr + kCr + kCr);
      EXPECT_EQ(link.Talk(B({'G', 0xA6})), kCr);
      link.Talk("H");
      if (chip->busFamily == 3) {
        EXPECT_EQ(link.Talk(B({'G', 0xAE})), kCr);
      }
      continue;
    }
    EXPECT_EQ(value(3), chip->fuseClass);
    EXPECT_EQ(value(4), static_cast<long>(chip->memoryBytes));
    EXPECT_EQ(value(5), chip->eepromBytes);
    EXPECT_EQ(value(7), chip->kind == box::ChipKind::AvrWord ? 16 : 8);
    EXPECT_EQ(value(8), chip->pageBytes == 0 ? 0 : chip->pageBytes - 1);
    std::size_t sign = entry.firstLine;
    while (sign < entry.endLine && !Contains(lines[sign], "SIGN")) ++sign;
    ASSERT_LT(sign, entry.endLine);
    const struct {
      const char* model;
      long code;
    } boxes[] = {{"tarvik", value(1)}, {"avrisp", value(2)}};
    for (const auto& b : boxes) {
      SCOPED_TRACE(b.model);
      BoxLink link(std::string("model=") + b.model + ",chip=" + name);
      EXPECT_EQ(link.Talk(B({'T', static_cast<int>(b.code)}) + "P"), kCr + kCr);
      if (chip->kind != box::ChipKind::AvrWord) continue;
      const std::string s = link.Talk("s");
      ASSERT_EQ(s.size(), 3u);
      const std::string text = Hex(std::string{s[2], s[1], s[0]});
      EXPECT_TRUE(Contains(lines[sign], text)) << text << " vs " << lines[sign];
    }
  }
}

}  // namespace
}  // namespace box_test
