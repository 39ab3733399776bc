// The chips behind the box, modelled at the level of their serial
// programming instructions: the box firmware turns its commands into these.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "box/chip_catalog.h"

namespace box {

// What the options can change about a chip.
struct ChipOptions {
  std::optional<uint8_t> calibration;
  std::optional<std::array<uint8_t, 3>> signature;  // byte 0 first
  bool writeFail = false;                           // programming never changes a cell
  // Configuration memories.
  bool a2High = false;                  // answers 0xAE/0xAF instead of 0xA6/0xA7
  std::optional<uint32_t> busyPolls;    // refuse this many polls after a page write
  std::optional<uint32_t> writeTimeUs;  // refuse for this long after a page write
  bool neverReady = false;              // never acknowledges again after a write
};

// The chip's answer byte and how long the chip is busy afterwards.
struct Outcome {
  uint8_t answer = 0xFF;
  uint32_t busyUs = 0;
};

class AvrChip {
 public:
  using Instruction = std::array<uint8_t, 4>;
  AvrChip(const ChipInfo& info, const ChipOptions& options);
  const ChipInfo& Info() const { return *info_; }

  // Programming enable; false when the chip does not answer it.
  bool EnterProgramming();
  void LeaveProgramming();
  Outcome Execute(const Instruction& in);

  void Save(std::ostream& out) const;
  bool LoadLine(std::string_view key, std::istream& rest);

 private:
  Outcome Control(const Instruction& in);
  uint8_t ReadFlash(uint32_t byteAddress) const;
  void Program(uint8_t& cell, uint8_t value) const;
  void WriteFuse(int index, uint8_t value);
  bool FuseBitSet(FuseBit bit) const;
  bool WriteLocked() const;
  bool ReadLocked() const;
  uint8_t LockLb1Mask() const;

  const ChipInfo* info_;
  bool writeFail_;
  bool enabled_ = false;
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> eeprom_;
  std::vector<uint8_t> page_;
  std::array<uint8_t, 3> fuses_;
  std::array<uint8_t, 4> calibration_{};
  std::array<uint8_t, 3> signature_;
  uint8_t lock_ = 0xFF;
};

// AT89S53 family and AT89S8252: 3-byte instructions, byte-wide code memory;
// the AT89S8252 also has a data EEPROM.
class Byte89Chip {
 public:
  using Instruction = std::array<uint8_t, 3>;
  Byte89Chip(const ChipInfo& info, const ChipOptions& options);
  const ChipInfo& Info() const { return *info_; }

  bool EnterProgramming();
  void LeaveProgramming();
  Outcome Execute(const Instruction& in);
  // The code-memory instruction for a byte address (A13 in bit 2 of byte 1).
  static Instruction CodeInstruction(bool write, uint32_t address, uint8_t data);
  // The data-EEPROM instruction of the AT89S8252 (A10..A8 in byte 1).
  static Instruction DataInstruction(bool write, uint32_t address, uint8_t data);

  void Save(std::ostream& out) const;
  bool LoadLine(std::string_view key, std::istream& rest);

 private:
  const ChipInfo* info_;
  bool writeFail_;
  bool enabled_ = false;
  std::vector<uint8_t> code_;
  std::vector<uint8_t> eeprom_;
  uint8_t lock_ = 0xFF;  // LB1 b7, LB2 b6, LB3 b5; 0 = programmed
};

// A serial configuration memory on the two-wire bus, one or two banks.
class BusMemory {
 public:
  BusMemory(const ChipInfo& info, const ChipOptions& options);
  const ChipInfo& Info() const { return *info_; }

  // The programming-mode byte: 3 and 4 open family 1's polarity field.
  void SetMode(uint8_t mode) { mode_ = mode; }
  // START and the bus address byte; true when acknowledged.
  bool Start(uint8_t busAddress, uint64_t nowUs);
  // One byte to the chip (memory address, then data); true when acknowledged.
  bool Send(uint8_t value);
  uint8_t Read();
  // STOP: after a write the chip writes its page and is busy for a while.
  void Stop(uint64_t nowUs);
  void Release();

  void Save(std::ostream& out) const;
  bool LoadLine(std::string_view key, std::istream& rest);

 private:
  enum class Phase { Idle, Addressing, Writing, Reading };
  struct Bank {
    std::vector<uint8_t> memory;
    std::map<uint32_t, uint8_t> fields;  // configuration fields by address
  };
  bool IsField(uint32_t address) const;
  uint8_t ValueAt(const Bank& bank, uint32_t address) const;
  bool Busy(uint64_t nowUs);

  const ChipInfo* info_;
  ChipOptions options_;
  uint8_t mode_ = 0;
  std::vector<Bank> banks_;
  Phase phase_ = Phase::Idle;
  std::size_t bank_ = 0;
  int addressBytesLeft_ = 0;
  uint32_t pointer_ = 0;
  std::vector<std::pair<uint32_t, uint8_t>> pending_;
  uint64_t busyUntilUs_ = 0;
  uint32_t pollsLeft_ = 0;
  bool stuck_ = false;
};

}  // namespace box
