#include "common/command_line_habits.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/say.h"
#include "common/text.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/data_directory.h"
#include "platform/dos_file.h"
#include "platform/process.h"

namespace {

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

// The words of a line, between blanks and tabs.
std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = line.find_first_not_of(" \t", at)) != std::string_view::npos) {
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    words.emplace_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

std::size_t SharedBeginning(std::string_view a, std::string_view b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

bool IsHelpWord(std::string_view upperCased) {
  return upperCased == "?" || upperCased == "--HELP" || upperCased == "-H";
}

bool VersionRequested() {
  return ParamCount() >= 1 && UpperCase(ParamStr(1)) == "--VERSION";
}

bool ListRequested() {
  return ParamCount() >= 1 && UpperCase(ParamStr(1)) == "--LIST";
}

bool ListPortsRequested() {
  return ParamCount() >= 1 && UpperCase(ParamStr(1)) == "--LIST-PORTS";
}

std::vector<ListedChip> DatabaseChips(const std::string& databasePath, ChipKind kind) {
  std::vector<ListedChip> chips;
  DosTextFile database;
  if (!database.OpenForReading(databasePath)) return chips;
  // One entry at a time: its names, its value lines and whether it has the
  // bit list marker, which only a microcontroller's entry has.
  std::vector<std::string> names;
  std::vector<int32_t> values;
  bool hasBitList = false;
  auto finishEntry = [&]() {
    const bool microcontroller = hasBitList && values.size() >= 5;
    const bool memory = !hasBitList && values.size() >= 3;
    if (kind == ChipKind::Microcontroller ? microcontroller : memory) {
      for (const std::string& name : names) {
        chips.push_back(microcontroller ? ListedChip{name, values[3], values[4]}
                                        : ListedChip{name, values[2], 0});
      }
    }
    names.clear();
    values.clear();
    hasBitList = false;
  };
  bool inEntry = false;
  while (!database.AtEnd()) {
    const std::string line = database.ReadLine();
    if (line.find("DEVICE") != std::string::npos) {
      if (inEntry) finishEntry();
      inEntry = true;
      for (const std::string& word : SplitWords(line)) {
        if (word != "DEVICE") names.push_back(word);
      }
    } else if (inEntry && !hasBitList) {
      if (line.find("PAGES") != std::string::npos) {
        hasBitList = true;
      } else if (values.size() < 8 && !line.empty() && line[0] != ';') {
        bool failed = false;
        values.push_back(ConvertNumber(LastToken(line), failed));
      }
    }
  }
  if (inEntry) finishEntry();
  database.Close();
  return chips;
}

int ListChips(const std::string& databaseDir, ChipKind kind) {
  const std::string path = databaseDir + "FEATURE.CFG";
  {
    DosTextFile probe;
    if (!probe.OpenForReading(path, platform::DataFileHint())) return 128;
  }
  for (const ListedChip& chip : DatabaseChips(path, kind)) {
    char line[128];
    if (kind == ChipKind::Microcontroller) {
      std::snprintf(line, sizeof line, "%-12s flash %6ld bytes, EEPROM %4ld bytes",
                    chip.name.c_str(), static_cast<long>(chip.flashBytes),
                    static_cast<long>(chip.eepromBytes));
    } else {
      std::snprintf(line, sizeof line, "%-12s %7ld bytes", chip.name.c_str(),
                    static_cast<long>(chip.flashBytes));
    }
    SayOutside(line);
    SayLine();
  }
  return 0;
}

std::vector<std::string> DatabaseChipNames(const std::string& databasePath) {
  std::vector<std::string> names;
  DosTextFile database;
  if (!database.OpenForReading(databasePath)) return names;
  while (!database.AtEnd()) {
    const std::string line = database.ReadLine();
    if (line.find("DEVICE") == std::string::npos) continue;
    for (std::string& word : SplitWords(line)) {
      if (word != "DEVICE" && std::find(names.begin(), names.end(), word) == names.end()) {
        names.push_back(std::move(word));
      }
    }
  }
  database.Close();
  return names;
}

std::vector<std::string> ClosestChipNames(const std::vector<std::string>& names,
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

void ReportClosestChipNames(const std::string& databaseDir, const std::string& chipName) {
  const std::vector<std::string> closest =
      ClosestChipNames(DatabaseChipNames(databaseDir + "FEATURE.CFG"), chipName);
  if (closest.empty()) return;
  std::string list;
  for (const std::string& name : closest) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  SayOnStderr("closest names in FEATURE.CFG: " + list);
}

std::string EntryName(const std::string& chipName, const std::string& nameLine) {
  for (const std::string& word : SplitWords(nameLine)) {
    if (word.find(chipName) != std::string::npos) return VisibleControls(Cp866ToUtf8(word));
  }
  return VisibleControls(chipName);
}

void ReportPartialChipName(const std::string& chipName, const std::string& nameLine) {
  const std::vector<std::string> words = SplitWords(nameLine);
  if (std::find(words.begin(), words.end(), chipName) != words.end()) return;
  if (nameLine.find("DEVICE") == std::string::npos) {
    // Found on a line of another kind (a comment, a bit list): the entry
    // taken is whatever follows that line.
    SayOnStderr(Quoted(chipName) + " is taken from the line " + Quoted(Cp866ToUtf8(nameLine)) +
                " of FEATURE.CFG (the first line that contains it), which names no chip");
    return;
  }
  SayOnStderr(Quoted(chipName) + " is taken as " + EntryName(chipName, nameLine) +
              " (the first entry whose line contains it)");
}

void SayOnStderr(const std::string& text) {
  // After the console's own lines, also when both go to one terminal.
  platform::FlushConsole();
  std::fprintf(stderr, "%s: %s\n", platform::ProgramName().c_str(), text.c_str());
  std::fflush(stderr);
}

std::string Quoted(std::string_view typed) {
  return "'" + VisibleControls(typed) + "'";
}
