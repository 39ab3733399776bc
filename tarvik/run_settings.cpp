#include "tarvik/run_settings.h"

#include <string_view>

#include "link/detect.h"

namespace tarvik {

uint8_t RunMode = ModeHelp;
uint8_t Operation = OpNone;
uint8_t PortNumber = 0;
std::string ChipName;
std::string MemoryKind;
std::string HexFileName;
bool Supply33 = false;
bool NoWriteTest = false;
bool NoVerify = false;
uint8_t PendingLevel = 0;
uint8_t LockByte = 0xFF, FuseLowByte = 0xFF, FuseHighByte = 0xFF;
TarvikChipRecord ChipRecord;
uint32_t MemoryLimit = 0;
uint8_t ReplyByte = 0;

DosTextFile FeatureCfg;
std::string FeatureLine;
std::string ChipLine;

const char* const LockBitNames[6] = {"LB1", "LB2", "BLB01", "BLB02", "BLB11", "BLB12"};

bool SixLockBitChip() {
  return ChipRecord.FuseClass == 5 ||
         std::string_view("ATMEGA161L").find(ChipName) != std::string_view::npos ||
         std::string_view("ATMEGA163L").find(ChipName) != std::string_view::npos;
}

bool OwnProgrammer() {
  return ProgrammerModel().OwnFamily;
}

void ResetRunSettings() {
  RunMode = ModeHelp;
  Operation = OpNone;
  PortNumber = 0;
  ChipName.clear();
  MemoryKind.clear();
  HexFileName.clear();
  Supply33 = NoWriteTest = NoVerify = false;
  PendingLevel = 0;
  LockByte = FuseLowByte = FuseHighByte = 0xFF;
  ChipRecord = {};
  MemoryLimit = 0;
  ReplyByte = 0;
  if (FeatureCfg.IsOpen()) FeatureCfg.Close();
  FeatureLine.clear();
  ChipLine.clear();
}

}  // namespace tarvik
