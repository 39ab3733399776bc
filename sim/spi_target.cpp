#include "sim/spi_target.h"

#include <string_view>

namespace sim {
namespace {

bool NameIn(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (name == n) return true;
  }
  return false;
}

}  // namespace

SpiTarget::SpiTarget(box::ChipModel& chip, const TargetFaults& faults)
    : chip_(chip), faults_(faults) {
  if (faults_.clockHz == 0) faults_.clockHz = IsByte89() ? 12'000'000 : 1'000'000;
  DriveReset(std::nullopt, 0);
}

bool SpiTarget::IsAvr() const {
  return std::holds_alternative<box::AvrChip>(chip_);
}

bool SpiTarget::IsByte89() const {
  return std::holds_alternative<box::Byte89Chip>(chip_);
}

void SpiTarget::DriveReset(std::optional<bool> level, uint64_t /*nowUs*/) {
  if (!IsAvr() && !IsByte89()) return;
  // An AVR pulls its RESET up and runs when it is high; an AT89 pulls it
  // down and is programmed while it is high.
  const bool runningLevel = IsAvr();
  const bool high = faults_.resetHeld ? runningLevel : level.value_or(runningLevel);
  const bool programming = high != runningLevel;
  if (programming == atProgrammingLevel_) return;
  atProgrammingLevel_ = programming;
  enabled_ = false;
  if (programming) {
    bytesSinceReset_ = 0;
    frameGarbled_ = false;
  } else {
    std::visit(
        [](auto& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, box::AvrChip> || std::is_same_v<T, box::Byte89Chip>) {
            c.LeaveProgramming();
          }
        },
        chip_);
  }
}

uint8_t SpiTarget::Exchange(uint8_t mosi, uint32_t sckHz, uint64_t nowUs) {
  if ((!IsAvr() && !IsByte89()) || !atProgrammingLevel_) return 0xFF;
  const std::size_t frameBytes = IsAvr() ? 4 : 3;
  const std::size_t position = bytesSinceReset_++ % frameBytes;
  if (position == 0) frameGarbled_ = false;
  // Each SCK phase must last more than two target clocks (AVR), a clock
  // faster than the chip can follow shifts in noise.
  const uint32_t limitHz = faults_.clockHz / (IsAvr() ? 4 : 40);
  if (sckHz > limitHz) {
    ++misuse_.tooFastBytes;
    frameGarbled_ = true;
    lastMosi_ = 0xFF;
    return 0xFF;
  }
  frame_[position] = mosi;
  const uint8_t miso = IsAvr() ? AvrByte(position, nowUs) : Byte89Byte(position, nowUs);
  lastMosi_ = mosi;
  return miso;
}

bool SpiTarget::Busy(uint64_t nowUs) const {
  return stuck_ || nowUs < busyUntilUs_;
}

void SpiTarget::StartWork(uint32_t busyUs, uint64_t nowUs) {
  if (busyUs == 0) return;
  busyUntilUs_ = nowUs + busyUs;
  if (faults_.neverReady) stuck_ = true;
}

bool SpiTarget::CanPollReady() const {
  const std::string_view name = box::InfoOf(chip_)->name;
  return name.substr(0, 5) != "AT90S" &&
         !NameIn(name, {"ATTINY12", "ATTINY15", "ATTINY22", "ATMEGA103", "ATMEGA161"});
}

uint8_t SpiTarget::FlashPollValue() const {
  return NameIn(box::InfoOf(chip_)->name, {"AT90S2313", "AT90S4414", "AT90S8515"}) ? 0x7F : 0xFF;
}

uint8_t SpiTarget::AvrByte(std::size_t position, uint64_t nowUs) {
  auto& chip = std::get<box::AvrChip>(chip_);
  switch (position) {
    case 0:
      return enabled_ ? lastMosi_ : 0xFF;
    case 1:
      return enabled_ ? frame_[0] : 0xFF;
    case 2:
      // The programming enable is answered by echoing its second byte.
      if (!enabled_ && !frameGarbled_ && frame_[0] == 0xAC && frame_[1] == 0x53) {
        enabled_ = chip.EnterProgramming();
      }
      return enabled_ ? frame_[1] : 0xFF;
    default:
      break;
  }
  if (!enabled_ || frameGarbled_) return 0xFF;
  const box::AvrChip::Instruction in{frame_[0], frame_[1], frame_[2], frame_[3]};
  if (in[0] == 0xF0 && CanPollReady()) return Busy(nowUs) ? 0xFF : 0xFE;
  if (Busy(nowUs)) {
    switch (in[0]) {
      case 0x20:
      case 0x28:
        return FlashPollValue();
      case 0xA0:
        return FlashPollValue() == 0x7F || box::InfoOf(chip_)->name == "ATMEGA103" ? 0x7F : 0xFF;
      default:
        // The data sheets: anything but a poll before the write is done may
        // program wrongly; here it is lost, so that it shows at verify.
        ++misuse_.ignoredWhileBusy;
        return 0xFF;
    }
  }
  const box::Outcome outcome = chip.Execute(in);
  StartWork(outcome.busyUs, nowUs);
  return outcome.answer;
}

uint8_t SpiTarget::Byte89Byte(std::size_t position, uint64_t nowUs) {
  auto& chip = std::get<box::Byte89Chip>(chip_);
  if (position < 2 || frameGarbled_) return 0xFF;
  const box::Byte89Chip::Instruction in{frame_[0], frame_[1], frame_[2]};
  if (in[0] == 0xAC && in[1] == 0x53) {
    enabled_ = chip.EnterProgramming();
    return 0xFF;
  }
  if (!enabled_) return 0xFF;
  const bool read = (in[0] & 0x03) == 0x01;
  if (Busy(nowUs)) {
    if (read) return static_cast<uint8_t>(lastWritten_ ^ 0x80);  // data polling
    ++misuse_.ignoredWhileBusy;
    return 0xFF;
  }
  const box::Outcome outcome = chip.Execute(in);
  if ((in[0] & 0x03) == 0x02) lastWritten_ = in[2];
  StartWork(outcome.busyUs, nowUs);
  return outcome.answer;
}

}  // namespace sim
