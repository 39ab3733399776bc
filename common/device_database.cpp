#include "common/device_database.h"

#include <algorithm>
#include <cstdint>

#include "common/closest_words.h"
#include "common/text.h"
#include "platform/dos_file.h"

namespace {

constexpr std::size_t MaxValues = 8;
constexpr std::size_t MicrocontrollerValues = 5;  // up to the EEPROM size
constexpr std::size_t MemoryValues = 3;           // up to the memory size
bool IsNameLine(std::string_view line) {
  return line.find("DEVICE") != std::string_view::npos;
}

}  // namespace

std::vector<std::string> LineWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = line.find_first_not_of(" \t", at)) != std::string_view::npos) {
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    words.emplace_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

std::optional<DeviceDatabase> ReadDeviceDatabase(const std::string& path, std::string_view hint) {
  DosTextFile file;
  if (!file.OpenForReading(path, hint)) return std::nullopt;
  DeviceDatabase database;
  while (!file.AtEnd()) database.lines.push_back(file.ReadLine());
  file.Close();

  DatabaseEntry* entry = nullptr;
  for (std::size_t k = 0; k < database.lines.size(); ++k) {
    const std::string& line = database.lines[k];
    if (IsNameLine(line)) {
      if (entry != nullptr) entry->endLine = k;
      entry = &database.entries.emplace_back();
      entry->firstLine = k;
      for (std::string& word : LineWords(line)) {
        if (word != "DEVICE") entry->names.push_back(std::move(word));
      }
    } else if (entry != nullptr && !entry->hasBitList) {
      if (line.find("PAGES") != std::string::npos) {
        entry->hasBitList = true;
      } else if (entry->values.size() < MaxValues && !line.empty() && line[0] != ';') {
        bool failed = false;
        entry->values.push_back(ConvertNumber(LastToken(line), failed));
      }
    }
  }
  if (entry != nullptr) entry->endLine = database.lines.size();
  return database;
}

std::vector<ListedChip> DatabaseChips(const DeviceDatabase& database, ChipKind kind) {
  std::vector<ListedChip> chips;
  for (const DatabaseEntry& entry : database.entries) {
    const bool microcontroller = entry.hasBitList && entry.values.size() >= MicrocontrollerValues;
    const bool memory = !entry.hasBitList && entry.values.size() >= MemoryValues;
    if (kind == ChipKind::Microcontroller ? !microcontroller : !memory) continue;
    for (const std::string& name : entry.names) {
      chips.push_back(microcontroller ? ListedChip{name, entry.values[3], entry.values[4]}
                                      : ListedChip{name, entry.values[2], 0});
    }
  }
  return chips;
}

std::vector<std::string> DatabaseChipNames(const DeviceDatabase& database) {
  std::vector<std::string> names;
  for (const DatabaseEntry& entry : database.entries) {
    for (const std::string& name : entry.names) {
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  return names;
}

std::string LongPartName(std::string_view typed) {
  const std::string word = UpperCase(std::string(typed));
  auto digitAt = [&](std::size_t at) {
    return at < word.size() && word[at] >= '0' && word[at] <= '9';
  };
  auto startsWith = [&](std::string_view part) { return word.rfind(part, 0) == 0; };
  if (startsWith("M") && digitAt(1)) return "ATMEGA" + word.substr(1);
  if (startsWith("T") && digitAt(1)) return "ATTINY" + word.substr(1);
  if (startsWith("S") && digitAt(1)) return "AT90S" + word.substr(1);
  if (startsWith("89S") || startsWith("89LS") || startsWith("17LV")) return "AT" + word;
  // The classic AT90S parts go by their four digits alone.
  if (word.size() == 4 && digitAt(0) && digitAt(1) && digitAt(2) && digitAt(3)) {
    return "AT90S" + word;
  }
  return {};
}

std::vector<std::string> ClosestChipNames(const std::vector<std::string>& names,
                                          std::string_view typed) {
  const std::string standsFor = LongPartName(typed);
  if (standsFor.empty()) return ClosestWords(names, typed);
  std::vector<std::string> entries;
  for (const std::string& name : names) {
    const bool suffixed = name.size() == standsFor.size() + 1 && name.rfind(standsFor, 0) == 0 &&
                          (name.back() == 'L' || name.back() == 'V');
    if (name == standsFor || suffixed) entries.push_back(name);
  }
  return entries.empty() ? ClosestWords(names, standsFor) : entries;
}
