// The exchange with the box fed an arbitrary reply stream: the receive ring,
// detection with its probes and the version query, SendCommand, and the
// signature read of programming mode, on virtual time.
//
// Input: two settings bytes, the keys, then the reply stream (see
// fuzz::ReplyStream).
//   byte 0, bits 0-1  the COM port the box is on (1..4)
//           bits 2-4  the port given on the command line (0 searches; 5..7 too)
//           bits 5-7  the chip (kChips)
//   byte 1, bit 0     YES
//           bit 1     switch 3.3
//           bits 4-7  number of keys that follow; ESC keys follow them, so
//                     every wait ends once the stream is used up
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/run_state.h"
#include "link/detect.h"
#include "link/serial_port.h"
#include "platform/pc_hardware.h"
#include "platform/virtual_pc.h"
#include "tarvik/prog_mode.h"
#include "tarvik/run_settings.h"
#include "tests/fuzz/fuzz_support.h"

using namespace tarvik;

namespace {

struct Chip {
  const char* name;
  TarvikChipRecord record;
  const char* signLine;
};

// Entries as the shipped database has them: word-wide chips of each fuse
// class that matters here, and one byte-wide chip without a signature.
const Chip kChips[] = {
    {"ATMEGA16", {0x24, 0x74, 5, 16384, 512, 1, 16, 127}, "SIGN 1E 94 03"},
    {"AT90S8515", {0x08, 0x38, 1, 8192, 512, 4, 16, 0}, "SIGN 1E 93 01"},
    {"AT89S53", {0x31, 0x87, 1, 12288, 0, 4, 8, 0}, "SIGN none"},
    {"ATTINY15L", {0x12, 0x56, 4, 1024, 64, 4, 16, 0}, "SIGN 1E 90 06"},
    {"ATMEGA128", {0x27, 0x43, 5, 131072, 4096, 1, 16, 255}, "SIGN 1E 97 02"},
};

// After the run every UART, the interrupt controller and the vectors are as
// at power-on; tarvik also puts each line control register back.
void CheckPortsRestored() {
  fuzz::CheckPortsRestored();
  for (uint16_t base : ComBase) {
    FUZZ_CHECK(PortIn(static_cast<uint16_t>(base + 3)) == 0x03);  // LCR
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Initialise();
  if (size < 2) return 0;
  fuzz::ResetRun();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto [boxCom, portNumber] = fuzz::PortsOf(data[0]);
  const Chip& chip = kChips[(data[0] >> 5) % std::size(kChips)];
  AutoYes = data[1] & 0x01;
  Supply33 = data[1] & 0x02;
  input.remove_prefix(2);
  fuzz::TakeKeys(input, data[1] >> 4, true);

  ChipName = chip.name;
  ChipRecord = chip.record;
  FeatureLine = chip.signLine;
  platform::AttachLine(boxCom, std::make_unique<fuzz::ReplyStream>(input));

  try {
    DetectProgrammer(portNumber);
    if (ProgrammerFound) {
      FUZZ_CHECK(LinkIsOpen());
      FUZZ_CHECK(fuzz::KnownModel(ProgrammerId));
      FUZZ_CHECK(FoundPortNumber == boxCom);
      EnterProgMode();
      LeaveProgMode();
      LinkClose(LinkPort.PortBase);
    } else {
      FUZZ_CHECK(FoundPortNumber == 0);
    }
  } catch (const fuzz::EndOfRun&) {
    // The platform closed the port on its way out.
  }
  FUZZ_CHECK(ProgrammerVersion.size() <= 16);
  CheckPortsRestored();
  return 0;
}
