// The Intel HEX reader. The first pass collects consecutive records into
// blocks of at most 1024 bytes in file order; the second orders them by
// address and regroups them into the final chain that the write and the
// verification walk.
#include "tarvik/hex_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/run_state.h"
#include "common/say.h"
#include "common/text.h"
#include "tarvik/run_settings.h"

namespace tarvik {

ImageBlock* BlockList = nullptr;
uint32_t ImageSize = 0;

namespace {

constexpr uint16_t BlockCapacity = 1024;
constexpr HexVoice Voice{};

uint8_t StagingBuffer[BlockCapacity];
uint16_t FillCount = 0;
std::string Line;
HexRecord Record;
uint8_t RecordByteCount = 0;
uint16_t RecordAddr = 0;
uint8_t RecordType = 0;
uint16_t ExpectedAddress = 0;
uint32_t ExtendedBase = 0;
bool BlockEnded = false;
bool LinePending = false;
// Set when the record just parsed was not taken (format error, or it does
// not fit and is parsed again in the next block): ApplyRecordType skips it.
bool RecordSkipped = false;
// Lines read so far, and for each first-pass block with data the line of the
// record that gave its first byte: for the overlap report.
uint32_t LineNumber = 0;
std::unordered_map<const ImageBlock*, uint32_t> FirstLineOf;

void ReportMemoryShortage() {
  SayLine(" Недостаточно для размещения данных в ОП!"_866);
  StopFlag = true;
  ExitStatus += 128;
}

// A block record from the budget, or nullptr after reporting the shortage.
ImageBlock* NewBlock() {
  ImageBlock* block = NewImageBlock();
  if (block == nullptr) ReportMemoryShortage();
  return block;
}

// Gives the block a copy of the staging buffer's first count bytes.
void StoreData(ImageBlock& block, uint16_t count) {
  if (count == 0) return;
  if (!GiveBlockData(block, count)) {
    ReportMemoryShortage();
    return;
  }
  std::memcpy(block.Data, StagingBuffer, count);
}

void ParseHexLine(const std::string& line) {
  RecordSkipped = true;
  if (!DecodeHexRecord(line, Record, Voice)) return;
  RecordByteCount = Record.Count;
  if (FillCount + RecordByteCount > BlockCapacity) {
    BlockEnded = true;
    LinePending = true;
    return;
  }
  RecordSkipped = false;
  RecordAddr = Record.Address;
  RecordType = Record.Type;
  if (FillCount == 0) ExpectedAddress = RecordAddr;
  if (RecordAddr == ExpectedAddress || RecordType != 0) {
    std::memcpy(StagingBuffer + FillCount, Record.Data, RecordByteCount);
    FillCount = static_cast<uint16_t>(FillCount + RecordByteCount);
    if (!Record.ChecksumGood) ReportChecksumError(line, Voice);
  }
  if (FillCount == BlockCapacity) BlockEnded = true;
}

// Only data records carry data. What another record appended goes again:
// kept, it would be written where the file put nothing and push the data
// that continues the block along.
void TakeBackRecordBytes() {
  FillCount = static_cast<uint16_t>(FillCount - RecordByteCount);
}

// The value of a type-02 or type-04 record: its last two data bytes. Like
// every byte such a record appended, they are no data and leave the block.
bool TakeBackBaseValue(uint32_t& value) {
  if (RecordByteCount < 2) {
    ReportHexFormatError(Voice);
    return false;
  }
  value = static_cast<uint32_t>(StagingBuffer[FillCount - 2] << 8 | StagingBuffer[FillCount - 1]);
  TakeBackRecordBytes();
  return true;
}

void ApplyRecordType() {
  if (RecordSkipped || StopFlag) return;
  uint32_t value = 0;
  switch (RecordType) {
    case 0x00:
      if (RecordAddr == ExpectedAddress) {
        ExpectedAddress = static_cast<uint16_t>(ExpectedAddress + RecordByteCount);
      } else {
        BlockEnded = true;
        LinePending = true;
        ExpectedAddress = RecordAddr;
      }
      break;
    case 0x02:
    case 0x04:
      if (!TakeBackBaseValue(value)) return;
      ExtendedBase = ExtendedBaseOf(RecordType, static_cast<uint16_t>(value));
      BlockEnded = true;
      break;
    default:
      // A start address (03, 05), an end record's bytes (01) or an unknown
      // record's are no data either.
      TakeBackRecordBytes();
      break;
  }
}

// First pass: file order. Returns the first-pass chain (possibly partial
// when StopFlag is set).
ImageBlock* CollectRecords(DosTextFile& file) {
  ImageBlock* first = NewBlock();
  ImageBlock* current = first;
  LinePending = false;
  RecordType = 0;
  while (current != nullptr && !StopFlag && RecordType != 0x01) {
    if (!LinePending) {
      file.ReadLine(Line);
      ++LineNumber;
    }
    FillCount = 0;
    BlockEnded = false;
    LinePending = false;
    ParseHexLine(Line);
    ApplyRecordType();
    current->RecordAddress = RecordAddr;
    current->Base = ExtendedBase;
    bool hasData = FillCount != 0;
    if (hasData) FirstLineOf[current] = LineNumber;
    while (!StopFlag && !BlockEnded && RecordType != 0x01) {
      file.ReadLine(Line);
      ++LineNumber;
      ParseHexLine(Line);
      ApplyRecordType();
      if (!hasData && FillCount != 0) {
        current->RecordAddress = RecordAddr;
        FirstLineOf[current] = LineNumber;
        hasData = true;
      }
    }
    if (StopFlag) break;
    ImageSize += FillCount;
    StoreData(*current, FillCount);
    if (StopFlag) break;
    if (RecordType != 0x01) {
      ImageBlock* next = NewBlock();
      current->Next = next;
      current = next;
    }
  }
  return first;
}

// Second pass: address order. The sources are looked up through an index
// sorted by start address (stable, so equal starts keep file order). Each
// source whose data is taken is added to taken, in address order.
ImageBlock* OrderByAddress(ImageBlock* sources, std::vector<const ImageBlock*>& taken) {
  std::vector<ImageBlock*> index;
  for (ImageBlock* block = sources; block != nullptr; block = block->Next) index.push_back(block);
  std::stable_sort(index.begin(), index.end(), [](const ImageBlock* a, const ImageBlock* b) {
    return BlockStart(*a) < BlockStart(*b);
  });
  auto firstNonEmptyFrom = [&](std::vector<ImageBlock*>::iterator from, bool sameStartOnly,
                               uint32_t start) -> ImageBlock* {
    for (auto it = from; it != index.end(); ++it) {
      if (sameStartOnly && BlockStart(**it) != start) return nullptr;
      if ((*it)->Length != 0) return *it;
    }
    return nullptr;
  };
  auto byStart = [](const ImageBlock* block, uint32_t start) { return BlockStart(*block) < start; };

  ImageBlock* source = firstNonEmptyFrom(index.begin(), false, 0);
  if (source == nullptr) return nullptr;
  taken.push_back(source);
  ImageBlock* tail = NewBlock();
  if (tail == nullptr) return nullptr;
  ImageBlock* head = tail;
  tail->RecordAddress = source->RecordAddress;
  tail->Base = source->Base;
  uint16_t copyPosition = 0;
  for (;;) {
    FillCount = 0;
    bool split = false;
    bool jump = false;
    uint32_t chainEnd = BlockStart(*source);
    for (;;) {
      const uint16_t take =
          std::min<uint16_t>(static_cast<uint16_t>(BlockCapacity - FillCount),
                             static_cast<uint16_t>(source->Length - copyPosition));
      if (take != 0) std::memcpy(StagingBuffer + FillCount, source->Data + copyPosition, take);
      FillCount = static_cast<uint16_t>(FillCount + take);
      copyPosition = static_cast<uint16_t>(copyPosition + take);
      if (FillCount == BlockCapacity) {
        split = true;
        break;
      }
      chainEnd = BlockStart(*source) + source->Length;
      ImageBlock* next = firstNonEmptyFrom(
          std::lower_bound(index.begin(), index.end(), chainEnd, byStart), true, chainEnd);
      if (next == nullptr) break;
      source = next;
      taken.push_back(source);
      copyPosition = 0;
    }
    if (!split) {
      auto above = std::upper_bound(
          index.begin(), index.end(), chainEnd,
          [](uint32_t start, const ImageBlock* block) { return start < BlockStart(*block); });
      if (above != index.end()) {
        jump = true;
        source = *above;
        if (source->Length != 0) taken.push_back(source);
        copyPosition = 0;
      }
    }
    const uint32_t fullStart = BlockStart(*tail);
    StoreData(*tail, FillCount);
    if (StopFlag || !(split || jump)) break;
    ImageBlock* next = NewBlock();
    if (next == nullptr) break;
    tail->Next = next;
    tail = next;
    if (jump) {
      tail->RecordAddress = source->RecordAddress;
      tail->Base = source->Base;
    } else {
      const uint32_t end = fullStart + BlockCapacity;
      tail->RecordAddress = static_cast<uint16_t>(end & 0xFFFF);
      tail->Base = end & 0xFFFF0000u;
    }
  }
  return head;
}

// A source left out lies with its start inside data taken from another: the
// one that starts lower, or at the same start the one earlier in the file.
// The report names the first line in the file whose data was left out.
HexOverlap FirstOverlap(const ImageBlock* sources, const std::vector<const ImageBlock*>& taken) {
  const std::unordered_set<const ImageBlock*> wasTaken(taken.begin(), taken.end());
  HexOverlap overlap;
  for (const ImageBlock* block = sources; block != nullptr; block = block->Next) {
    if (block->Length == 0 || wasTaken.count(block) != 0) continue;
    const uint32_t start = BlockStart(*block);
    auto cover = std::upper_bound(
        taken.begin(), taken.end(), start,
        [](uint32_t address, const ImageBlock* source) { return address < BlockStart(*source); });
    if (cover == taken.begin()) continue;
    const ImageBlock* kept = *(cover - 1);
    const uint32_t line = FirstLineOf[block];
    if (overlap.Line != 0 && overlap.Line < line) continue;
    overlap.Line = line;
    overlap.Address = start;
    overlap.OtherIsLater = FirstLineOf[kept] > line;
    overlap.ThisKept = false;
  }
  return overlap;
}

}  // namespace

void OpenHexFile() {
  if (Operation == OpRead) return;
  DosTextFile file;
  if (!file.OpenForReading(HexFileName)) {
    ReportHexOpenError(Voice);
    return;
  }
  LoadHexFile(file);
  file.Close();
}

void LoadHexFile(DosTextFile& file) {
  FreeBlockList(BlockList);
  ImageSize = 0;
  ExtendedBase = 0;
  StartHexLoad();
  LineNumber = 0;
  FirstLineOf.clear();
  ImageBlock* firstPass = CollectRecords(file);
  if (StopFlag) {
    FreeBlockList(firstPass);
    return;
  }
  std::vector<const ImageBlock*> taken;
  ImageBlock* ordered = OrderByAddress(firstPass, taken);
  const HexOverlap overlap = FirstOverlap(firstPass, taken);
  FreeBlockList(firstPass);
  FirstLineOf.clear();
  if (StopFlag) {
    FreeBlockList(ordered);
    return;
  }
  BlockList = ordered;
  ReportHexOverlap(HexFileName, overlap);
}

}  // namespace tarvik
