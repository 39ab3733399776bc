// The memory read: the whole flash or EEPROM, byte by byte, into an Intel
// HEX file of 16-byte records that the reader takes back.
#include "tarvik/memory_read.h"

#include <algorithm>
#include <string>

#include "common/hex_records.h"
#include "common/progress.h"
#include "common/run_state.h"
#include "common/say.h"
#include "common/text.h"
#include "link/detect.h"
#include "link/serial_port.h"
#include "platform/data_directory.h"
#include "tarvik/address_cursor.h"
#include "tarvik/prog_mode.h"
#include "tarvik/run_settings.h"

namespace tarvik {

namespace {

std::string Record;
uint8_t RecordSum = 0;
uint8_t RecordBytes = 0;

void AppendByte(uint8_t value) {
  Record += ByteToHex(value);
}

void ReadUnit() {
  const bool flash = FlashMemory();
  ProgressTick(BlockBase);
  uint8_t first = 0;
  if (RequestUnit(BlockBase, first)) {
    RecordSum = static_cast<uint8_t>(RecordSum + first);
    if (flash && ChipRecord.ProgramWordBits == 16) {
      // The word comes high byte first and is stored low byte first.
      ProgressTick(BlockBase);
      uint8_t second = 0;
      if (ReceiveUnitByte(second)) {
        AppendByte(second);
        RecordSum = static_cast<uint8_t>(RecordSum + second);
      }
      ++RecordBytes;
      ++BlockBase;
    }
    AppendByte(first);
  }
  if (LinkFault) StopFlag = true;
  ++BlockBase;
  ++RecordBytes;
  if (ProgrammerModel().AddressEveryUnit) SetAddress();
}

}  // namespace

void ReadMemoryToHex() {
  SayLine(" Чтение "_866 + MemoryKind + "-памяти кристалла..."_866);
  if (HexFileName.empty())
    HexFileName = platform::ReadFileDirectory() + (FlashMemory() ? "READ_F.HEX" : "READ_E.HEX");
  DosTextFile file;
  file.CreateReplacing(HexFileName);
  BlockBase = 0;
  BlockOffset = 0;
  // A memory whose size is not a multiple of 16 ends with a shorter record.
  while (BlockBase < MemoryLimit && !StopFlag) {
    const uint8_t recordLength =
        static_cast<uint8_t>(std::min<uint32_t>(16, MemoryLimit - BlockBase));
    const uint16_t address = static_cast<uint16_t>(BlockBase);
    Record = ":" + ByteToHex(recordLength) + WordToHex(address) + "00";
    RecordSum = static_cast<uint8_t>(recordLength + (address >> 8) + (address & 0xFF));
    RecordBytes = 0;
    SetAddress();
    while (RecordBytes < recordLength && !StopFlag) ReadUnit();
    Record += ByteToHex(static_cast<uint8_t>(0x100 - RecordSum));
    file.WriteLine(Record);
    if (BlockBase == 0x10000 && BlockBase < MemoryLimit) file.WriteLine(":020000040100F9");
  }
  EndReadFile(file);
}

}  // namespace tarvik
