#include "common/command_line_habits.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/text.h"
#include "platform/console.h"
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

std::vector<std::string> DatabaseChipNames(const std::string& databasePath) {
  std::vector<std::string> names;
  DosTextFile database;
  if (!database.OpenForReading(databasePath)) return names;
  while (!database.AtEnd()) {
    const std::string line = database.ReadLine();
    if (line.find("DEVICE") == std::string::npos) continue;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(" \t", at)) != std::string::npos) {
      const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
      std::string word = line.substr(at, end - at);
      if (word != "DEVICE" && std::find(names.begin(), names.end(), word) == names.end()) {
        names.push_back(word);
      }
      at = end;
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
  // After the console's own line, also when both go to one terminal.
  platform::FlushConsole();
  std::fprintf(stderr, "%s: closest names in FEATURE.CFG: %s\n", platform::ProgramName().c_str(),
               list.c_str());
  std::fflush(stderr);
}
