// The box's command interpreter: letters and argument bytes in, reply bytes
// out, with the time the work took. Knows nothing of the wire or the clock.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "box/chip_state.h"

namespace box {

enum class Model { Tarvik, TarvikFF, TarvikLatin, AvrBrd, AvrIsp, Zipper };

// One row of the box's model table: what a model is called and what it does
// differently. A new model is one row (and its row in the programs' table).
struct ModelInfo {
  Model model;
  std::string_view option;  // value of model=
  std::string_view name;    // the 7 bytes the box names itself with (CP866)
  bool own = false;         // the box family's own firmware
  std::string_view defaultVersion;
  // The address moves on after every unit written or read; without it the PC
  // sends the address anew, and "a" answers "N".
  bool advancesAddress = true;
  // ":" is answered with the chip's byte and then a status byte.
  bool instructionStatus = true;
};

// Every model, the own family first, in the order the usage lists them.
std::span<const ModelInfo> Models();
const ModelInfo* FindModel(std::string_view option);
const ModelInfo& Describe(Model model);

struct Reply {
  std::vector<uint8_t> bytes;
  uint32_t workUs = 0;  // time the box spends before the first reply byte
};

// Where a box of another make answers differently from the model it plays.
struct FirmwareVariant {
  std::string name;                  // what "S" (and an own model's "F") names; empty: the model's
  std::vector<uint8_t> noChipReply;  // "P" when no chip answers; empty: ESC
};

class BoxFirmware {
 public:
  BoxFirmware(Model model, std::string version, ChipModel chip, FirmwareVariant variant = {});

  // Argument bytes that follow the letter, in the box's present state.
  std::size_t ArgumentCount(uint8_t letter) const;
  Reply Execute(uint8_t letter, std::span<const uint8_t> args, uint64_t nowUs);

  const ChipModel& Chip() const { return chip_; }
  // Between a "P" the chip answered and the next "L" or "T".
  bool Programming() const { return programming_; }
  // Name of the chip behind the box, empty when none.
  std::string_view ChipName() const;
  void SaveChip(std::ostream& out) const;
  bool LoadChipLine(std::string_view key, std::istream& rest);

 private:
  Reply AvrCommand(AvrChip* chip, uint8_t letter, std::span<const uint8_t> args);
  Reply Byte89Command(Byte89Chip* chip, uint8_t letter, std::span<const uint8_t> args);
  Reply BusCommand(BusMemory* chip, uint8_t letter, std::span<const uint8_t> args, uint64_t nowUs);
  Reply Select(uint8_t code);
  std::string VersionDigits() const;
  Reply EnterProgramming(std::span<const uint8_t> args);
  void LeaveProgramming();
  const ChipInfo* PresentChip() const;
  void Advance();

  const ModelInfo* model_;
  std::string version_;
  FirmwareVariant variant_;
  bool own_;  // own firmware: own device codes and commands
  ChipModel chip_;
  const ChipInfo* selected_ = nullptr;  // device type chosen with "T"
  bool programming_ = false;
  uint16_t address_ = 0;
};

}  // namespace box
