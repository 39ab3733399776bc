#include "veltar/command_line.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "common/arguments.h"
#include "common/command_line_habits.h"
#include "common/run_state.h"
#include "common/say.h"
#include "common/text.h"
#include "platform/data_directory.h"
#include "platform/dos_file.h"
#include "veltar/run_settings.h"

namespace veltar {

namespace {

// Applies every switch that word equals; true when it equals one.
bool ApplySwitch(const std::string& word) {
  bool known = true;
  if (word == "COM1" || word == "COM2" || word == "COM3" || word == "COM4") {
    PortNumber = static_cast<uint8_t>(word[3] - '0');
  } else if (word == "W") {
    Operation = OpWrite;
  } else if (word == "R") {
    Operation = OpRead;
  } else if (word == "V") {
    Operation = OpVerify;
  } else if (word == "WF") {
    Operation = OpConfigWrite;
  } else if (word == "3.3") {
    Supply33 = true;
  } else if (word == "WOV") {
    NoVerify = true;
  } else if (word == "YES") {
    AutoYes = true;
  } else if (word == "A2=1") {
    A2Bit = 8;
  } else if (word == "ON") {
    PendingLevel = 1;
  } else if (word == "OFF") {
    PendingLevel = 0;
  } else if (word == "OE") {
    OeLevel = PendingLevel;
  } else if (word == "DCLK") {
    DclkLevel = PendingLevel;
  } else {
    known = false;
  }
  return known;
}

// True for a word that ApplySwitch takes: as the first word it is a switch
// typed before the chip's name.
bool IsSwitchWord(const std::string& word) {
  constexpr std::string_view words[] = {"COM1", "COM2", "COM3", "COM4", "W",  "R",   "V",  "WF",
                                        "3.3",  "WOV",  "YES",  "A2=1", "ON", "OFF", "OE", "DCLK"};
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

// The chip's four value lines. A value that does not convert, a page size
// of 0 (the write pages by it) and a memory the read file cannot address
// make the entry unusable.
void ReadChipRecord(DosTextFile& database) {
  bool failed = false;
  bool anyFailed = false;
  auto next = [&]() {
    const int32_t value = ConvertNumber(LastToken(database.ReadLine()), failed);
    anyFailed = anyFailed || failed;
    return value;
  };
  ChipRecord.DeviceCode = static_cast<uint8_t>(next());
  ChipRecord.ChipFamily = static_cast<uint8_t>(next());
  ChipRecord.MemorySize = next();
  ChipRecord.PageSize = static_cast<uint8_t>(next());
  if (anyFailed || ChipRecord.PageSize == 0 || ChipRecord.MemorySize <= 0 ||
      ChipRecord.MemorySize > LargestMemorySize) {
    SayLine(" Ошибка в данных файла конфигурации."_866);
    StopFlag = true;
    ExitStatus += 128;
  }
}

}  // namespace

void ParseCommandLine() {
  ParseArguments(CommandLineWords());
}

void ParseArguments(const std::vector<std::string>& arguments) {
  HexFileName.clear();
  RunMode = ModeConfigBits;
  ChipName = arguments.empty() ? std::string() : UpperCase(arguments[0]);
  if (IsHelpWord(ChipName) || ChipName.empty()) {
    RunMode = ModeHelp;
    return;
  }

  // A switch typed before the chip's name.
  if (IsSwitchWord(ChipName)) {
    SayLine(" Нет такого кристалла в списке!\a"_866);
    ReportSwitchAsChipName(ChipName);
    StopFlag = true;
    ExitStatus += 128;
    return;
  }

  DosTextFile database;
  if (!database.OpenForReading(DatabaseDir + "FEATURE.CFG", platform::DataFileHint())) {
    SayLine(" Потерян файл конфигурации."_866);
    StopFlag = true;
    ExitStatus += 128;
    return;
  }
  bool found = false;
  std::string nameLine;
  // A name of one or two letters is in many lines: only a whole name is one.
  const bool tooShort = TooShortForAChipName(DatabaseDir, ChipName);
  while (!tooShort && !database.AtEnd()) {
    nameLine = database.ReadLine();
    if (nameLine.find(ChipName) != std::string::npos) {
      found = true;
      break;
    }
  }
  // A name on the last line has no values after it.
  if (tooShort || !found || database.AtEnd()) {
    SayLine(" Нет такого кристалла в списке!\a"_866);
    ReportClosestChipNames(DatabaseDir, ChipName);
    StopFlag = true;
    ExitStatus += 128;
    database.Close();
    return;
  }

  ReportPartialChipName(ChipName, nameLine);

  bool anyIgnored = false;
  for (std::size_t k = 1; k < arguments.size(); ++k) {
    const std::string word = UpperCase(arguments[k]);
    const bool last = k + 1 == arguments.size();
    // A last word that is a switch is the switch, not a file name.
    if (ApplySwitch(word)) continue;
    if (last && Operation != OpConfigWrite) {
      HexFileName = arguments[k];
    } else {
      anyIgnored = true;
      SayOnStderr(Quoted(arguments[k]) +
                  (last ? " is not a switch, and WF takes no file: ignored"
                        : " is not a switch (only the last word is the file name): ignored"));
    }
  }
  if (Operation != OpConfigWrite) RunMode = ModeMemory;
  ReadChipRecord(database);
  database.Close();
  // A write on a word it did not understand would put into the chip what
  // the user did not mean, and end 0.
  const bool writes = Operation == OpWrite || Operation == OpConfigWrite;
  if (writes && anyIgnored && !StopFlag) {
    SayOnStderr("nothing was done");
    StopFlag = true;
    ExitStatus += 128;
  }
}

}  // namespace veltar
