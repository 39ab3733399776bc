#include "veltar/config_bits.h"

#include <cstdint>

#include "common/run_state.h"
#include "common/say.h"
#include "link/box_commands.h"
#include "link/serial_port.h"
#include "platform/console.h"
#include "veltar/bus_exchange.h"
#include "veltar/run_settings.h"

namespace veltar {

namespace {

// One write to a configuration address: the bytes, STOP, and the chip's time
// to take them.
struct ConfigStep {
  uint8_t BusAddress;
  uint32_t Address;
  uint8_t Value;
  int Repeat;
  bool OnlyIfAddressed;  // STOP and the pause only when the address was taken
};

uint8_t LevelByte(uint8_t level) {
  return level != 0 ? 0xFF : 0x00;
}

// A failed step marks the whole write as failed, though later steps still run
// (each one's addressing clears the flags).
bool StepFailed = false;

void RunStep(const ConfigStep& step) {
  // After a link fault nothing more goes to the box.
  if (LinkFault) {
    StepFailed = true;
    return;
  }
  SelectAddress(step.BusAddress, step.Address);
  const bool addressed = !StopFlag;
  for (int k = 0; k < step.Repeat && !StopFlag; ++k) {
    SendCommand(BoxCommand::BusByte, true, step.Value);
  }
  if (StopFlag) StepFailed = true;
  if (step.OnlyIfAddressed && !addressed) return;
  SendClosing(BoxCommand::BusStop);
  if (StopFlag) StepFailed = true;
  if (!LinkFault) WaitMs(1000);
}

}  // namespace

void WriteConfigBits() {
  SayLine(" Запись битов конфигурации..."_866);
  NoteChipLeft(ChipLeft::PartlyWritten);
  StepFailed = false;
  const auto own = static_cast<uint8_t>(BusAddressLow + A2Bit);
  const uint8_t oe = LevelByte(OeLevel);
  const uint8_t dclk = LevelByte(DclkLevel);
  switch (ChipRecord.ChipFamily) {
    case 1:
      // The programming-mode byte carries the OE level.
      RunStep({own, 0x3FFF, 0xFF, 1, false});
      break;
    case 2:
      RunStep({own, 0x20000, oe, 4, false});
      RunStep({own, 0x380000, dclk, 1, false});
      break;
    case 3:
      RunStep({BusAddressLow, 0x380000, dclk, 1, false});
      RunStep({BusAddressLow, 0x20000, oe, 4, false});
      RunStep({BusAddressHigh, 0x20000, oe, 4, false});
      RunStep({own, 0x40000, BitReverse(0x1E), 1, true});
      RunStep({own, 0x40001, BitReverse(0x73), 1, true});
      break;
    default:
      break;
  }
  // A link fault that came in the last pause (a line error, a flood) fails
  // the write as well.
  if (LinkFault) StepFailed = true;
  // An early step's refusal stays a chip fault, so that the run does not
  // end as a success (a link fault stays set by itself).
  if (StepFailed) {
    StopFlag = true;
    if (!LinkFault) ChipFault = true;
  } else {
    NoteChipLeft(ChipLeft::Settled);
  }
  SayOutcome();
  Say("\n\r");
  SayLine();
  SetColor(ColorWhite);
  SayLine(" Что-бы изменения дали эффект необходимо выключить/включить"_866);
  SayLine(" питание программирумого устройства."_866);
}

}  // namespace veltar
