// The microcontroller in the socket as the board's SPI pins and RESET line
// reach it: the bytes since RESET went to the programming level are framed
// into the chip's instructions (4 bytes for AVR, 3 for the AT89 kin), the
// chip answers on MISO as its data sheet says, and it is busy after a write
// for the time the chip model gives.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "box/chip_state.h"

namespace sim {

struct TargetFaults {
  bool neverReady = false;  // after its first write the chip stays busy
  bool resetHeld = false;   // RESET is held at the running level, whatever the board drives
  // The target's own clock: SCK must stay below a quarter of it (AVR) or a
  // fortieth (AT89); 0: 1 MHz for AVR (the factory clock), 12 MHz for AT89.
  uint32_t clockHz = 0;
};

// What the chip saw that a careful programmer never makes it see.
struct TargetMisuse {
  uint64_t ignoredWhileBusy = 0;  // instructions other than polls during a write
  uint64_t tooFastBytes = 0;      // bytes clocked faster than the chip can follow
};

class SpiTarget {
 public:
  // chip outlives the target; an empty socket or a bus memory answers nothing.
  SpiTarget(box::ChipModel& chip, const TargetFaults& faults);

  // The board's drive of the RESET line: a level, or released (nullopt), when
  // the target's own pull (up for AVR, down for AT89) sets it.
  void DriveReset(std::optional<bool> level, uint64_t nowUs);
  // One byte on MOSI clocked at sckHz; the byte the chip puts on MISO.
  uint8_t Exchange(uint8_t mosi, uint32_t sckHz, uint64_t nowUs);

  bool InProgrammingLevel() const { return atProgrammingLevel_; }
  // The RESET line reads low when the board lets it go (an AT89 pulls it down).
  bool ReleasedResetLow() const { return IsByte89(); }
  const TargetMisuse& Misuse() const { return misuse_; }

 private:
  bool IsAvr() const;
  bool IsByte89() const;
  uint8_t AvrByte(std::size_t position, uint64_t nowUs);
  uint8_t Byte89Byte(std::size_t position, uint64_t nowUs);
  bool Busy(uint64_t nowUs) const;
  void StartWork(uint32_t busyUs, uint64_t nowUs);
  bool CanPollReady() const;
  uint8_t FlashPollValue() const;

  box::ChipModel& chip_;
  TargetFaults faults_;
  bool atProgrammingLevel_ = false;
  bool enabled_ = false;  // programming enable answered
  uint64_t bytesSinceReset_ = 0;
  std::array<uint8_t, 4> frame_{};
  bool frameGarbled_ = false;
  uint8_t lastMosi_ = 0xFF;
  uint64_t busyUntilUs_ = 0;
  bool stuck_ = false;
  uint8_t lastWritten_ = 0xFF;  // AT89 data polling shows its bit 7 inverted
  TargetMisuse misuse_;
};

}  // namespace sim
