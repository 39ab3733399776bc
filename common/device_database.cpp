#include "common/device_database.h"

#include <algorithm>
#include <cstdint>

#include "common/text.h"
#include "platform/dos_file.h"

namespace {

constexpr std::size_t MaxValues = 8;
constexpr std::size_t MicrocontrollerValues = 5;  // up to the EEPROM size
constexpr std::size_t MemoryValues = 3;           // up to the memory size
constexpr std::size_t MaxNamesShown = 4;
constexpr std::size_t MinSharedBeginning = 3;

std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::size_t SharedBeginning(std::string_view a, std::string_view b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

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

namespace {

std::vector<std::string> NamesClosestTo(const std::vector<std::string>& names,
                                        std::string_view typed) {
  struct Candidate {
    std::size_t distance, shared, order;
  };
  std::vector<Candidate> all;
  std::size_t bestDistance = SIZE_MAX, longestShared = 0;
  for (std::size_t k = 0; k < names.size(); ++k) {
    all.push_back({EditDistance(typed, names[k]), SharedBeginning(typed, names[k]), k});
    bestDistance = std::min(bestDistance, all.back().distance);
    longestShared = std::max(longestShared, all.back().shared);
  }
  // A name is near when changing a third of the typed letters (two at
  // least) gives it, or when it shares the longest beginning with it, if
  // that is at least three letters and half the typed name.
  const std::size_t nearDistance = std::max<std::size_t>(2, typed.size() / 3);
  const bool beginningCounts =
      longestShared >= MinSharedBeginning && 2 * longestShared >= typed.size();
  std::vector<Candidate> chosen;
  for (const Candidate& c : all) {
    if ((c.distance == bestDistance && c.distance <= nearDistance) ||
        (beginningCounts && c.shared == longestShared)) {
      chosen.push_back(c);
    }
  }
  std::stable_sort(chosen.begin(), chosen.end(), [](const Candidate& a, const Candidate& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.shared > b.shared;
  });
  std::vector<std::string> result;
  for (std::size_t k = 0; k < chosen.size() && k < MaxNamesShown; ++k) {
    result.push_back(names[chosen[k].order]);
  }
  return result;
}

}  // namespace

std::vector<std::string> ClosestChipNames(const std::vector<std::string>& names,
                                          std::string_view typed) {
  const std::string standsFor = LongPartName(typed);
  if (standsFor.empty()) return NamesClosestTo(names, typed);
  std::vector<std::string> entries;
  for (const std::string& name : names) {
    const bool suffixed = name.size() == standsFor.size() + 1 && name.rfind(standsFor, 0) == 0 &&
                          (name.back() == 'L' || name.back() == 'V');
    if (name == standsFor || suffixed) entries.push_back(name);
  }
  return entries.empty() ? NamesClosestTo(names, standsFor) : entries;
}
