#include "veltar/read_to_hex.h"

#include <cstdint>
#include <string>

#include "common/hex_records.h"
#include "common/progress.h"
#include "common/run_state.h"
#include "common/say.h"
#include "common/text.h"
#include "link/box_commands.h"
#include "platform/data_directory.h"
#include "platform/dos_file.h"
#include "veltar/bus_exchange.h"
#include "veltar/run_settings.h"

namespace veltar {

namespace {

// The extended-address lines in our own reading of type 04 (value x 256),
// written after the record that ends below each boundary.
const char* ExtendedAddressLine(uint32_t boundary) {
  switch (boundary) {
    case 0x10000:
      return ":020000040100F9";
    case 0x20000:
      return ":020000040200F8";
    case 0x30000:
      return ":020000040300F7";
    case 0x40000:
      return ":020000040400F6";
    default:
      return nullptr;
  }
}

// Family 3 goes on in its second bank.
void ChangeBank() {
  SelectAddress(BusAddressHigh, 0);
  if (!StopFlag) SelectRead(BusAddressHigh + 1);
}

}  // namespace

void ReadChipToHex() {
  SayLine(" Чтение кристалла..."_866);
  if (HexFileName.empty()) HexFileName = platform::ReadFileDirectory() + "READ_C.HEX";
  DosTextFile file;
  file.CreateReplacing(HexFileName);
  const auto busAddress =
      static_cast<uint8_t>(ChipRecord.ChipFamily == 3 ? BusAddressLow : BusAddressLow + A2Bit);
  SelectAddress(busAddress, 0);
  if (!StopFlag) SelectRead(static_cast<uint8_t>(busAddress + 1));
  if (!StopFlag) {
    const auto size = static_cast<uint32_t>(ChipRecord.MemorySize);
    uint32_t byteCount = 0;
    // A size that is not a multiple of 16 ends at the first record end past it.
    do {
      const auto address = static_cast<uint16_t>(byteCount);
      std::string record = ":10" + WordToHex(address) + "00";
      auto sum = static_cast<uint8_t>(0x10 + (address >> 8) + (address & 0xFF));
      for (int k = 0; k < 16 && !StopFlag; ++k) {
        ProgressTick(byteCount);
        const uint8_t value = BitReverse(SendCommand(BoxCommand::BusRead));
        // A reply that did not come is no data: the record ends with what it holds.
        if (StopFlag) break;
        sum = static_cast<uint8_t>(sum + value);
        record += ByteToHex(value);
        ++byteCount;
        if (ChipRecord.ChipFamily == 3 && byteCount == UpperBankStart) ChangeBank();
      }
      record += ByteToHex(static_cast<uint8_t>(0x100 - sum));
      file.WriteLine(record);
      const char* extended = ExtendedAddressLine(byteCount);
      if (extended != nullptr && byteCount < size) file.WriteLine(extended);
    } while (byteCount < size && !StopFlag);
    SendClosing(BoxCommand::BusReadEnd);
  }
  // The bus is closed also after the chip refused.
  SendClosing(BoxCommand::BusStop);
  EndReadFile(file);
}

}  // namespace veltar
