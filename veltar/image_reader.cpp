#include "veltar/image_reader.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/command_line_habits.h"
#include "common/hex_records.h"
#include "common/run_state.h"
#include "common/say.h"
#include "veltar/run_settings.h"

namespace veltar {

namespace {

constexpr HexVoice Voice{.Bell = true};

uint32_t ExtendedBase = 0;
uint32_t ImageEnd = 0;
std::string Line;
HexRecord Record;
// The image bytes that a data record has set, the line being parsed, and the
// first record that set a byte again: for the overlap report.
std::vector<bool> Loaded;
uint32_t LineNumber = 0;
HexOverlap Overlap;

void ReportMemoryShortage() {
  SayLine(" Недостаточно для размещения данных в ОП!\a"_866);
  StopFlag = true;
  ExitStatus += 128;
}

// The chip's bytes from 0 in blocks of 0x8000; the last one is cut to the
// chip's size.
void BuildImage(uint32_t size) {
  ImageEnd = 0;
  ImageBlock** link = &BlockList;
  while (ImageEnd < size && !StopFlag) {
    ImageBlock* block = NewImageBlock();
    if (block == nullptr) {
      ReportMemoryShortage();
      return;
    }
    *link = block;
    link = &block->Next;
    block->RecordAddress = static_cast<uint16_t>(ImageEnd & 0xFFFF);
    block->Base = ImageEnd & 0xFFFF0000u;
    const auto length = static_cast<uint16_t>(std::min(size - ImageEnd, ImageBlockSize));
    if (!GiveBlockData(*block, length)) {
      ReportMemoryShortage();
      return;
    }
    std::memset(block->Data, 0x00, length);
    ImageEnd += length;
  }
}

uint8_t& ImageByte(uint32_t address) {
  ImageBlock* block = BlockList;
  while (address >= BlockStart(*block) + block->Length) block = block->Next;
  return block->Data[address - BlockStart(*block)];
}

// The record type's effect before its data is taken.
void ApplyRecordType() {
  switch (Record.Type) {
    case 0x00:
      if (ExtendedBase + Record.Address + Record.Count > ImageEnd) {
        Say("\a");
        SayLine(" Объём данных больше объёма памяти!"_866);
        StopFlag = true;
        ExitStatus += 2;
      }
      break;
    case 0x02:
    case 0x04:
      if (Record.Count < 2) {
        ReportHexFormatError(Voice);
        break;
      }
      ExtendedBase =
          ExtendedBaseOf(Record.Type, static_cast<uint16_t>(Record.Data[0] << 8 | Record.Data[1]));
      break;
    default:
      break;
  }
}

void ParseHexLine(const std::string& line) {
  if (!DecodeHexRecord(line, Record, Voice)) return;
  ApplyRecordType();
  if (Record.Type != 0x00 || StopFlag) return;
  const uint32_t start = ExtendedBase + Record.Address;
  // The record's bytes are stored over the earlier ones. The report names the
  // first run of them; the others are counted.
  bool inFirstRun = false;
  for (uint8_t k = 0; k < Record.Count; ++k) {
    ImageByte(start + k) = Record.Data[k];
    const bool over = Loaded[start + k];
    if (over && Overlap.Line == 0) {
      Overlap = {LineNumber, start + k, 1, 0, true};
      inFirstRun = true;
    } else if (over && inFirstRun) {
      ++Overlap.Count;
    } else {
      inFirstRun = false;
      if (over) ++Overlap.OtherBytes;
    }
    Loaded[start + k] = true;
  }
  if (!Record.ChecksumGood) ReportChecksumError(line, Voice);
}

}  // namespace

void OpenHexFile() {
  if (Operation == OpRead) return;
  DosTextFile file;
  // Without a name there is nothing to load: refused like a file that does
  // not open, rather than read from standard input.
  if (HexFileName.empty()) {
    if (Operation == OpWrite || Operation == OpVerify) {
      SayOnStderr(std::string(Operation == OpWrite ? "W" : "V") +
                  " needs a file name as the last word");
    }
    ReportHexOpenError(Voice);
    return;
  }
  if (!file.OpenForReading(HexFileName)) {
    ReportHexOpenError(Voice);
    return;
  }
  LoadHexFile(file, static_cast<uint32_t>(ChipRecord.MemorySize));
  file.Close();
}

void LoadHexFile(DosTextFile& file, uint32_t size) {
  FreeBlockList(BlockList);
  ExtendedBase = 0;
  StartHexLoad();
  BuildImage(size);
  Loaded.assign(ImageEnd, false);
  LineNumber = 0;
  Overlap = {};
  Record.Type = 0x00;
  while (!StopFlag && Record.Type != 0x01) {
    file.ReadLine(Line);
    ++LineNumber;
    ParseHexLine(Line);
  }
  Loaded = {};
  if (StopFlag) {
    FreeBlockList(BlockList);
  } else {
    ReportHexOverlap(HexFileName, Overlap);
  }
}

}  // namespace veltar
