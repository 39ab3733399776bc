#include "tarvik/command_line.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "common/arguments.h"
#include "common/run_state.h"
#include "common/say.h"
#include "common/text.h"
#include "platform/console.h"
#include "tarvik/run_state.h"

namespace {

// Result of the last database number conversion; each conversion replaces it.
bool ConversionFailed = false;
// A failed conversion is reported and counted once per run.
bool ConversionReported = false;

const char* const LockBitNames[6] = {"LB1", "LB2", "BLB01", "BLB02", "BLB11", "BLB12"};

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

void ReadUntilChipLine() {
  while (!FeatureCfg.AtEnd()) {
    FeatureLine = FeatureCfg.ReadLine();
    if (Contains(FeatureLine, ChipName)) break;
  }
}

void ReadChipRecord() {
  ChipRecord.OwnDeviceCode = static_cast<uint8_t>(ConvertToken(FeatureCfg.ReadLine()));
  ChipRecord.StdDeviceCode = static_cast<uint8_t>(ConvertToken(FeatureCfg.ReadLine()));
  ChipRecord.FuseClass = static_cast<uint8_t>(ConvertToken(FeatureCfg.ReadLine()));
  ChipRecord.FlashSize = ConvertToken(FeatureCfg.ReadLine());
  ChipRecord.EepromSize = static_cast<uint16_t>(ConvertToken(FeatureCfg.ReadLine()));
  ChipRecord.BArgument = static_cast<uint8_t>(ConvertToken(FeatureCfg.ReadLine()));
  ChipRecord.ProgramWordBits = static_cast<uint8_t>(ConvertToken(FeatureCfg.ReadLine()));
  FeatureLine = FeatureCfg.ReadLine();
  ChipRecord.PageMask = static_cast<uint8_t>(ConvertToken(FeatureLine));
}

void CompareSwitch(const std::string& word) {
  if (word == "ERASE") RunMode = ModeErase;
  if (word == "W" || word == "WL") Operation = OpWrite;
  if (word == "R") Operation = OpRead;
  if (word == "V" || word == "CAL") Operation = OpVerify;
  if (word == "WF") Operation = OpFuseWrite;
  if (word == "F") MemoryKind = "FLASH";
  if (word == "E") MemoryKind = "EEPROM";
  if (word == "3.3") Supply33 = true;
  if (word == "WOT") NoWriteTest = true;
  if (word == "WOV") NoVerify = true;
  if (word == "YES") AutoYes = true;
  if (word == "ON") PendingLevel = 1;
  if (word == "OFF") PendingLevel = 0;
}

void CompareLockBit(const std::string& word) {
  if (Contains("ATMEGA161L", ChipName) || Contains("ATMEGA163L", ChipName)) {
    for (int i = 0; i < 6; ++i) {
      if (word == LockBitNames[i]) ApplyLevel(LockByte, static_cast<uint8_t>(1 << i));
    }
    return;
  }
  bool wordChip = ChipRecord.ProgramWordBits == 16;
  if (word == "LB1") ApplyLevel(LockByte, wordChip ? 0x02 : 0x80);
  if (word == "LB2") ApplyLevel(LockByte, wordChip ? 0x04 : 0x40);
  if (word == "LB3" && ChipRecord.ProgramWordBits == 8) ApplyLevel(LockByte, 0x20);
}

// Looks the word up in the chip's bit list, from where the file stands, then
// puts the file back after the chip's name line for the next lookup.
void LookUpFuseBit(const std::string& word) {
  bool listed = false;
  while (!FeatureCfg.AtEnd()) {
    FeatureLine = FeatureCfg.ReadLine();
    if (Contains(FeatureLine, "DEVICE")) break;
    if (Contains(FeatureLine, word)) {
      listed = true;
      break;
    }
  }
  if (listed) {
    auto bit = static_cast<uint8_t>(ConvertToken(FeatureLine));
    if (bit <= 7) {
      ApplyLevel(FuseLowByte, static_cast<uint8_t>(1 << bit));
    } else if (bit >= 10 && bit <= 17) {
      ApplyLevel(FuseHighByte, static_cast<uint8_t>(1 << (bit - 10)));
    }
  }
  FeatureCfg.Rewind();
  ReadUntilChipLine();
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
  if (first == "?" || first == "RS232" || first.empty()) {
    RunMode = first == "RS232" ? ModeLinkTest : ModeHelp;
    return;
  }

  ChipName = first;
  if (!FeatureCfg.OpenForReading(DatabaseDir + "FEATURE.CFG")) {
    SayLine(" Потерян файл конфигурации."_866);
    StopFlag = true;
    ExitStatus += 128;
    return;
  }
  ReadUntilChipLine();
  // A name on the last line has no entry after it.
  if (FeatureCfg.AtEnd()) {
    SayLine(" Нет такого кристалла в списке!"_866);
    StopFlag = true;
    return;
  }
  ReadChipRecord();

  for (std::size_t index = 1; index < arguments.size(); ++index) {
    const std::string& typed = arguments[index];
    std::string word = UpperCase(typed);
    if (word == "COM1") PortNumber = 1;
    if (word == "COM2") PortNumber = 2;
    if (word == "COM3") PortNumber = 3;
    if (word == "COM4") PortNumber = 4;
    if (!MemoryKind.empty()) HexFileName = typed;
    CompareSwitch(word);
    if (!MemoryKind.empty()) RunMode = ModeMemory;
    CompareLockBit(word);
    if (RunMode == ModeBits) LookUpFuseBit(word);
    ReportConversionFailure();
  }

  WarnSerialInterfaceLoss();
}
