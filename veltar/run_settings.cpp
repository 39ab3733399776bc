/*
 * Holds the settings that the command line fills in and the job code reads.
 */
#include "veltar/run_settings.h"

namespace veltar {

uint8_t RunMode = ModeHelp;
uint8_t Operation = OpNone;
uint8_t PortNumber = 0;
std::string ChipName;
std::string HexFileName;
bool Supply33 = false;
bool NoVerify = false;
uint8_t A2Bit = 0;
// ON or OFF sets this and a later OE or DCLK copies it: "ON OE DCLK" raises both.
uint8_t PendingLevel = 0;
uint8_t OeLevel = 0;
uint8_t DclkLevel = 0;
VeltarChipRecord ChipRecord;
ImageBlock* BlockList = nullptr;

void ResetRunSettings() {
  RunMode = ModeHelp;
  Operation = OpNone;
  PortNumber = 0;
  ChipName.clear();
  HexFileName.clear();
  Supply33 = false;
  NoVerify = false;
  A2Bit = 0;
  PendingLevel = 0;
  OeLevel = 0;
  DclkLevel = 0;
  ChipRecord = {};
  FreeBlockList(BlockList);
}

}  // namespace veltar
