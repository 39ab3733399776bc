#include "tarvik/command_line.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/arguments.h"
#include "common/command_line_habits.h"
#include "common/run_state.h"
#include "common/say.h"
#include "common/text.h"
#include "platform/console.h"
#include "platform/data_directory.h"
#include "platform/process.h"
#include "tarvik/run_settings.h"

namespace tarvik {

namespace {

// Result of the last database number conversion; each conversion replaces it.
bool ConversionFailed = false;
// A failed conversion is reported and counted once per run.
bool ConversionReported = false;

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

uint32_t ConvertToken(const std::string& line) {
  return static_cast<uint32_t>(ConvertNumber(LastToken(line), ConversionFailed));
}

// A bit named at level ON is programmed (0), at level OFF left at 1.
void ApplyLevel(uint8_t& bits, uint8_t mask) {
  if (PendingLevel == 1) {
    bits = static_cast<uint8_t>(bits & ~mask);
  } else {
    bits = static_cast<uint8_t>(bits | mask);
  }
}

// Any of the eight values that fails is a failure of the entry: a device
// code or a size of 0 taken silently would drive the chip wrongly.
uint32_t ConvertValueLine(bool& anyFailed) {
  FeatureLine = FeatureCfg.ReadLine();
  const uint32_t value = ConvertToken(FeatureLine);
  anyFailed = anyFailed || ConversionFailed;
  return value;
}

void ReadChipRecord() {
  bool anyFailed = false;
  ChipRecord.OwnDeviceCode = static_cast<uint8_t>(ConvertValueLine(anyFailed));
  ChipRecord.StdDeviceCode = static_cast<uint8_t>(ConvertValueLine(anyFailed));
  ChipRecord.FuseClass = static_cast<uint8_t>(ConvertValueLine(anyFailed));
  ChipRecord.FlashSize = ConvertValueLine(anyFailed);
  ChipRecord.EepromSize = static_cast<uint16_t>(ConvertValueLine(anyFailed));
  ChipRecord.BArgument = static_cast<uint8_t>(ConvertValueLine(anyFailed));
  ChipRecord.ProgramWordBits = static_cast<uint8_t>(ConvertValueLine(anyFailed));
  ChipRecord.PageMask = static_cast<uint8_t>(ConvertValueLine(anyFailed));
  ConversionFailed = anyFailed;
}

// True when the word is one of the switches.
bool CompareSwitch(const std::string& word) {
  bool matched = true;
  if (word == "ERASE") {
    RunMode = ModeErase;
  } else if (word == "W" || word == "WL") {
    Operation = OpWrite;
  } else if (word == "R") {
    Operation = OpRead;
  } else if (word == "V" || word == "CAL") {
    Operation = OpVerify;
  } else if (word == "WF") {
    Operation = OpFuseWrite;
  } else if (word == "F") {
    MemoryKind = "FLASH";
  } else if (word == "E") {
    MemoryKind = "EEPROM";
  } else if (word == "3.3") {
    Supply33 = true;
  } else if (word == "WOT") {
    NoWriteTest = true;
  } else if (word == "WOV") {
    NoVerify = true;
  } else if (word == "YES") {
    AutoYes = true;
  } else if (word == "ON") {
    PendingLevel = 1;
  } else if (word == "OFF") {
    PendingLevel = 0;
  } else {
    matched = false;
  }
  return matched;
}

// True for a word the switch rows or the port rows take: as the first word
// it is a switch typed before the chip's name.
bool IsSwitchWord(const std::string& word) {
  constexpr std::string_view words[] = {"COM1", "COM2", "COM3", "COM4", "ERASE", "W", "WL",
                                        "R",    "V",    "CAL",  "WF",   "F",     "E", "3.3",
                                        "WOT",  "WOV",  "YES",  "ON",   "OFF"};
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

// True when the word names one of the chip's lock bits.
bool CompareLockBit(const std::string& word) {
  if (SixLockBitChip()) {
    for (int i = 0; i < 6; ++i) {
      if (word == LockBitNames[i]) {
        ApplyLevel(LockByte, static_cast<uint8_t>(1 << i));
        return true;
      }
    }
    return false;
  }
  const bool wordChip = ChipRecord.ProgramWordBits == 16;
  if (word == "LB1") {
    ApplyLevel(LockByte, wordChip ? 0x02 : 0x80);
  } else if (word == "LB2") {
    ApplyLevel(LockByte, wordChip ? 0x04 : 0x40);
  } else if (word == "LB3" && ChipRecord.ProgramWordBits == 8) {
    ApplyLevel(LockByte, 0x20);
  } else {
    return false;
  }
  return true;
}

// Looks the word up in the chip's bit list, from where the file stands, then
// puts the file back after the chip's name line for the next lookup. True
// when the line found selects a fuse bit.
bool LookUpFuseBit(const std::string& word) {
  bool listed = false;
  while (!FeatureCfg.AtEnd()) {
    FeatureLine = FeatureCfg.ReadLine();
    if (Contains(FeatureLine, "DEVICE")) break;
    if (Contains(FeatureLine, word)) {
      listed = true;
      break;
    }
  }
  bool selected = false;
  if (listed) {
    auto bit = static_cast<uint8_t>(ConvertToken(FeatureLine));
    if (bit <= 7) {
      ApplyLevel(FuseLowByte, static_cast<uint8_t>(1 << bit));
      selected = true;
    } else if (bit >= 10 && bit <= 17) {
      ApplyLevel(FuseHighByte, static_cast<uint8_t>(1 << (bit - 10)));
      selected = true;
    }
  }
  FeatureCfg.Rewind();
  ReadUntilLineWith(ChipName);
  return selected;
}

// What a word after the chip's name did, for the stderr lines of those that
// did nothing.
enum class WordEffect : uint8_t {
  Applied,      // a switch, a lock bit, a fuse bit, the file name
  NotListed,    // looked up in the chip's entry: no bit
  AfterErase,   // no bit names are looked up after ERASE
  NotFileName,  // after F or E, but a later word is the file name
  BeforeLevel,  // a bit name before any ON or OFF: it sets what is already set
};

// The stderr lines for what the command line did not do as typed: words
// that changed nothing, and a file name that is also a switch word (it is
// both, as the command line's rules say).
void ReportIneffectiveWords(const std::vector<std::string>& arguments,
                            const std::vector<WordEffect>& effects, std::size_t fileNameIndex,
                            bool fileNameIsSwitch) {
  if (fileNameIsSwitch) {
    SayOnStderr("the file name " + Quoted(arguments[fileNameIndex]) + " is also a switch word");
  }
  for (std::size_t index = 1; index < arguments.size(); ++index) {
    const std::string word = Quoted(arguments[index]);
    switch (effects[index]) {
      case WordEffect::Applied:
        break;
      case WordEffect::NotListed:
        SayOnStderr(word + " is neither a switch nor a lock or fuse bit name of " +
                    EntryName(ChipName, ChipLine) + ": ignored");
        break;
      case WordEffect::AfterErase:
        SayOnStderr(word + " is not a switch, and no bit names are looked up after ERASE: ignored");
        break;
      case WordEffect::NotFileName:
        SayOnStderr(word + " is not the file name (the last word after F or E is): ignored");
        break;
      case WordEffect::BeforeLevel:
        SayOnStderr(word + " comes before any ON or OFF and changes nothing: ignored (ON goes " +
                    "before the bits it programs)");
        break;
    }
  }
}

// A job that writes must not run on a word it did not understand: the chip
// would get bits or data the user did not mean, and the run would end 0.
// True when the run is refused.
bool RefuseWritingJob(const std::vector<WordEffect>& effects, bool eraseTyped) {
  const bool writes = eraseTyped || Operation == OpWrite || Operation == OpFuseWrite;
  if (!writes || StopFlag) return false;
  for (const WordEffect effect : effects) {
    if (effect != WordEffect::Applied) {
      SayOnStderr("nothing was done");
      StopFlag = true;
      ExitStatus += 128;
      return true;
    }
  }
  return false;
}

void ReportConversionFailure() {
  if (!ConversionFailed || ConversionReported) return;
  ConversionReported = true;
  SayLine(" Ошибка в данных файла конфигурации!"_866);
  StopFlag = true;
  ExitStatus += 128;
}

// Fuse settings of the ATtiny12/15 that would shut the serial interface.
void WarnSerialInterfaceLoss() {
  if (!Contains("ATTINY12L ATTINY12V", ChipName) && !Contains("ATTINY15L", ChipName)) return;
  if (Operation != OpFuseWrite || RunMode != ModeBits) return;
  if ((FuseLowByte & 0x20) == 0 && (FuseLowByte & 0x10) != 0) return;
  SetColor(ColorLightRed);
  SayLine();
  SayLine(" Согласно заданным параметрам биты SPIEN и/или RSTDIS будут установлены"_866);
  SayLine(" в состояние запрещающее дальнейшее программирование через интерфейс SPI!"_866);
  SetColor(ColorWhite);
  // Too dangerous to let YES answer it.
  bool yes = AskYes(" Продолжать? ( Y - да, любая клавиша - нет ). "_866, false);
  SayLine();
  if (!yes) StopFlag = true;
}

}  // namespace

void ReadUntilLineWith(std::string_view part) {
  while (!FeatureCfg.AtEnd()) {
    FeatureLine = FeatureCfg.ReadLine();
    if (Contains(FeatureLine, part)) break;
  }
}

void ParseCommandLine() {
  ParseArguments(CommandLineWords());
}

void ParseArguments(const std::vector<std::string>& arguments) {
  MemoryKind.clear();
  HexFileName.clear();
  RunMode = ModeBits;
  ConversionFailed = false;
  ConversionReported = false;

  std::string first = arguments.empty() ? std::string() : UpperCase(arguments[0]);
  if (IsHelpWord(first) || first == "RS232" || first.empty()) {
    RunMode = first == "RS232" ? ModeLinkTest : ModeHelp;
    // The link test takes no further word, not even a port.
    if (RunMode == ModeLinkTest && arguments.size() > 1) {
      SayOnStderr("RS232 takes no further word: " + Quoted(arguments[1]) +
                  (arguments.size() > 2 ? " and the rest are" : " is") + " ignored");
    }
    return;
  }

  ChipName = first;
  if (IsSwitchWord(ChipName)) {
    SayLine(" Нет такого кристалла в списке!"_866);
    ReportSwitchAsChipName(ChipName);
    StopFlag = true;
    ExitStatus += 128;
    return;
  }
  if (!FeatureCfg.OpenForReading(DatabaseDir + "FEATURE.CFG", platform::DataFileHint())) {
    SayLine(" Потерян файл конфигурации."_866);
    StopFlag = true;
    ExitStatus += 128;
    return;
  }
  // A name of one or two letters is in many lines: only a whole name is one.
  const bool tooShort = TooShortForAChipName(DatabaseDir, ChipName);
  if (!tooShort) ReadUntilLineWith(ChipName);
  // A name on the last line has no entry after it. A chip that cannot be
  // programmed is a failure, so a script does not take the run for done.
  if (tooShort || FeatureCfg.AtEnd()) {
    SayLine(" Нет такого кристалла в списке!"_866);
    ReportClosestChipNames(DatabaseDir, ChipName);
    StopFlag = true;
    ExitStatus += 128;
    return;
  }
  ChipLine = FeatureLine;
  ReportPartialChipName(ChipName, ChipLine);
  ReadChipRecord();
  // Also when the chip's name is the only argument.
  ReportConversionFailure();

  std::vector<WordEffect> effects(arguments.size(), WordEffect::Applied);
  std::size_t fileNameIndex = 0;
  bool fileNameIsSwitch = false;
  bool levelTyped = false;
  bool eraseTyped = false;
  for (std::size_t index = 1; index < arguments.size(); ++index) {
    const std::string& typed = arguments[index];
    std::string word = UpperCase(typed);
    bool known = true;
    if (word == "COM1") {
      PortNumber = 1;
    } else if (word == "COM2") {
      PortNumber = 2;
    } else if (word == "COM3") {
      PortNumber = 3;
    } else if (word == "COM4") {
      PortNumber = 4;
    } else {
      known = false;
    }
    const bool fileName = !MemoryKind.empty();
    if (fileName) HexFileName = typed;
    if (CompareSwitch(word)) known = true;
    levelTyped = levelTyped || word == "ON" || word == "OFF";
    eraseTyped = eraseTyped || word == "ERASE";
    if (fileName) {
      fileNameIndex = index;
      fileNameIsSwitch = known;
    }
    if (!MemoryKind.empty()) RunMode = ModeMemory;
    const bool lockBit = CompareLockBit(word);
    if (lockBit && !levelTyped) effects[index] = WordEffect::BeforeLevel;
    if (lockBit) known = true;
    // A switch or a lock bit is not a fuse name too: "ON" is not a part of
    // "WDTON", nor "LB1" a fuse line of the chip's list.
    if (!known && RunMode == ModeBits) {
      if (!LookUpFuseBit(word)) {
        effects[index] = WordEffect::NotListed;
      } else if (!levelTyped) {
        effects[index] = WordEffect::BeforeLevel;
      }
    } else if (!known) {
      // The last of the words after F or E is the file name, set below.
      effects[index] = fileName ? WordEffect::NotFileName : WordEffect::AfterErase;
    }
    ReportConversionFailure();
  }

  if (fileNameIndex != 0) effects[fileNameIndex] = WordEffect::Applied;
  // Before the warning's question, so that it is read first.
  ReportIneffectiveWords(arguments, effects, fileNameIndex, fileNameIsSwitch);
  if (!RefuseWritingJob(effects, eraseTyped)) WarnSerialInterfaceLoss();
}

}  // namespace tarvik
