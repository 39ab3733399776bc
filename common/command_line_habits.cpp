#include "common/command_line_habits.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/closest_words.h"
#include "common/device_database.h"
#include "common/say.h"
#include "common/text.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/data_directory.h"
#include "platform/process.h"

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

namespace {

// Each program's options, as the stderr line offers them (--list-ports
// lists the serial ports the search would try).
constexpr std::string_view KnownOptions[] = {"--help", "-h", "--version", "--list", "--list-ports"};

// Shorter names than this are never taken as part of a longer one: "E" or
// "T1" is in many lines of the database.
constexpr std::size_t MinPartialNameLength = 3;

}  // namespace

bool RefuseUnknownOption() {
  if (ParamCount() < 1) return false;
  const std::string typed = ParamStr(1);
  if (typed.size() < 2 || typed[0] != '-') return false;
  std::string lower = typed;
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  const std::vector<std::string> known(std::begin(KnownOptions), std::end(KnownOptions));
  if (std::find(known.begin(), known.end(), lower) != known.end()) return false;
  // "-x" is too short to guess what was meant.
  const std::vector<std::string> closest =
      lower.size() < 3 ? std::vector<std::string>{} : ClosestWords(known, lower);
  SayOnStderr("unknown option " + Quoted(typed) +
              (closest.empty() ? std::string() : " (did you mean " + closest.front() + "?)"));
  return true;
}

void ReportSwitchAsChipName(const std::string& upperCased) {
  const std::string program = platform::ProgramName();
  SayOnStderr(Quoted(upperCased) + " is a switch, not a chip name: the chip comes first (" +
              program + " CHIP [switches] [FILE])");
}

bool TooShortForAChipName(const std::string& databaseDir, const std::string& chipName) {
  if (chipName.size() >= MinPartialNameLength) return false;
  const std::optional<DeviceDatabase> database = ReadDeviceDatabase(databaseDir + "FEATURE.CFG");
  if (!database) return true;
  const std::vector<std::string> names = DatabaseChipNames(*database);
  return std::find(names.begin(), names.end(), chipName) == names.end();
}

int ListChips(const std::string& databaseDir, ChipKind kind) {
  const std::optional<DeviceDatabase> database =
      ReadDeviceDatabase(databaseDir + "FEATURE.CFG", platform::DataFileHint());
  if (!database) return 128;
  for (const ListedChip& chip : DatabaseChips(*database, kind)) {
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

void ReportClosestChipNames(const std::string& databaseDir, const std::string& chipName) {
  const std::optional<DeviceDatabase> database = ReadDeviceDatabase(databaseDir + "FEATURE.CFG");
  if (!database) return;
  const std::vector<std::string> closest = ClosestChipNames(DatabaseChipNames(*database), chipName);
  if (closest.empty()) return;
  std::string list;
  for (const std::string& name : closest) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  SayOnStderr("closest names in FEATURE.CFG: " + list);
}

std::string EntryName(const std::string& chipName, const std::string& nameLine) {
  for (const std::string& word : LineWords(nameLine)) {
    if (word.find(chipName) != std::string::npos) return VisibleControls(Cp866ToUtf8(word));
  }
  return VisibleControls(chipName);
}

void ReportPartialChipName(const std::string& chipName, const std::string& nameLine) {
  const std::vector<std::string> words = LineWords(nameLine);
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
