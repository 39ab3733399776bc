// The README's list of supported chips is the database's: each program's
// chips, in the order of FEATURE.CFG.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/device_database.h"
#include "tests/support/run_program.h"

namespace {

// The names in backticks after the colon of the README's bullet that starts
// with "- `program`" in its "Supported chips" section.
std::vector<std::string> ReadmeChips(const std::string& readme, const std::string& program) {
  const std::size_t section = readme.find("\n## Supported chips\n");
  if (section == std::string::npos) return {};
  const std::size_t sectionEnd = readme.find("\n## ", section + 1);
  const std::size_t bullet = readme.find("\n- `" + program + "`", section);
  if (bullet == std::string::npos || bullet > sectionEnd) return {};
  std::size_t end = readme.find("\n- ", bullet + 1);
  end = std::min({end, readme.find("\n\n", bullet + 1), sectionEnd});
  std::string text = readme.substr(bullet, end - bullet);
  text = text.substr(std::min(text.find(':'), text.size()));
  std::vector<std::string> names;
  const std::regex name("`([^`]+)`");
  for (std::sregex_iterator it(text.begin(), text.end(), name), last; it != last; ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

std::vector<std::string> Names(const std::vector<ListedChip>& chips) {
  std::vector<std::string> names;
  for (const ListedChip& chip : chips) names.push_back(chip.name);
  return names;
}

TEST(Readme, SupportedChipsAreTheDatabasesChips) {
  const std::string readme = testing_support::ReadFile(testing_support::SourceDir() + "/README.md");
  const std::optional<DeviceDatabase> database =
      ReadDeviceDatabase(testing_support::SourceDir() + "/data/FEATURE.CFG");
  ASSERT_TRUE(database.has_value());
  const std::vector<std::string> microcontrollers =
      Names(DatabaseChips(*database, ChipKind::Microcontroller));
  const std::vector<std::string> memories =
      Names(DatabaseChips(*database, ChipKind::ConfigurationMemory));
  ASSERT_GT(microcontrollers.size(), 20u);
  ASSERT_GT(memories.size(), 3u);
  EXPECT_EQ(ReadmeChips(readme, "tarvik"), microcontrollers);
  EXPECT_EQ(ReadmeChips(readme, "veltar"), memories);
  // Together they are every name of the database.
  std::vector<std::string> both = microcontrollers;
  both.insert(both.end(), memories.begin(), memories.end());
  EXPECT_EQ(both, DatabaseChipNames(*database));
}

}  // namespace
