// The run settings of veltar and the chip's values from FEATURE.CFG, which
// all its parts share.
#pragma once

#include <cstdint>
#include <string>

#include "common/image_block.h"

namespace veltar {

enum VeltarRunMode : uint8_t { ModeHelp = 0, ModeMemory = 1, ModeConfigBits = 2 };
enum VeltarOperation : uint8_t {
  OpNone = 0,
  OpWrite = 1,
  OpRead = 2,
  OpVerify = 3,
  OpConfigWrite = 4
};

struct VeltarChipRecord {
  uint8_t DeviceCode = 0;
  uint8_t ChipFamily = 0;
  int32_t MemorySize = 0;
  uint8_t PageSize = 0;
};

// The largest memory the read file's four extended-address lines cover.
constexpr int32_t LargestMemorySize = 0x50000;

extern uint8_t RunMode;
extern uint8_t Operation;
extern uint8_t PortNumber;
extern std::string ChipName;     // upper-cased first argument
extern std::string HexFileName;  // as typed (file names keep their case)
extern bool Supply33;
extern bool NoVerify;
extern uint8_t A2Bit;  // 0, or 8 after A2=1
extern uint8_t PendingLevel;
extern uint8_t OeLevel;
extern uint8_t DclkLevel;
extern VeltarChipRecord ChipRecord;

// The zero-filled image of the whole chip, in blocks of at most 0x8000 bytes.
extern ImageBlock* BlockList;

// Every setting back to its start value (for runs inside one process).
void ResetRunSettings();

}  // namespace veltar
