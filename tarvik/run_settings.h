// The run settings of tarvik and its chip record, as the command line and the
// device database leave them for the other parts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos_file.h"

namespace tarvik {

enum TarvikRunMode : uint8_t {
  ModeHelp = 0,
  ModeMemory = 1,
  ModeBits = 2,
  ModeLinkTest = 3,
  ModeErase = 4
};
enum TarvikOperation : uint8_t {
  OpNone = 0,
  OpWrite = 1,
  OpRead = 2,
  OpVerify = 3,
  OpFuseWrite = 4
};

struct TarvikChipRecord {
  uint8_t OwnDeviceCode = 0;
  uint8_t StdDeviceCode = 0;
  uint8_t FuseClass = 0;
  uint32_t FlashSize = 0;
  uint16_t EepromSize = 0;
  uint8_t BArgument = 0;
  uint8_t ProgramWordBits = 0;
  uint8_t PageMask = 0;
};

extern uint8_t RunMode;
extern uint8_t Operation;
extern uint8_t PortNumber;
extern std::string ChipName;     // upper-cased first argument
extern std::string MemoryKind;   // "FLASH", "EEPROM" or empty
extern std::string HexFileName;  // as typed (file names keep their case)
extern bool Supply33;
extern bool NoWriteTest;
extern bool NoVerify;
extern uint8_t PendingLevel;
extern uint8_t LockByte, FuseLowByte, FuseHighByte;
extern TarvikChipRecord ChipRecord;
extern uint32_t MemoryLimit;
extern uint8_t ReplyByte;

// FEATURE.CFG, open from ParseCommandLine to the end of the run, and its
// current line (the last line read).
extern DosTextFile FeatureCfg;
extern std::string FeatureLine;
// The name line of the chip's entry, which the typed name was found in.
extern std::string ChipLine;

// The memory job works on flash (switch F) rather than EEPROM.
inline bool FlashMemory() {
  return MemoryKind == "FLASH";
}

// The lock bits of the chips with boot lock bits, bit 0 to bit 5 of the byte.
extern const char* const LockBitNames[6];
// The chip's lock byte holds the six LockBitNames and its lock write takes
// that byte in the instruction's fourth byte: every chip of fuse class 5 (the
// later instruction set), and the ATmega161L/163L by name, since class 4 also
// holds chips of the older form. The others keep LB1/LB2 in bits 1 and 2 (in
// the second byte of the instruction), or are byte-wide.
bool SixLockBitChip();

// True when ProgrammerId is one of the box's own models; what else a model
// does differently is a column of its row (ProgrammerModel, link/box_models.h).
bool OwnProgrammer();

// Puts the run settings above back to their start values (FEATURE.CFG closed),
// for a second run in one process, as tests and fuzz targets make.
void ResetRunSettings();

}  // namespace tarvik
