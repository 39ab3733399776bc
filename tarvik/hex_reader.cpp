// The Intel HEX reader. The first pass collects consecutive records into
// blocks of at most 1024 bytes in file order; the second orders them by
// address and regroups them into the final chain that the write and the
// verification walk.
#include "tarvik/hex_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/run_state.h"
#include "common/say.h"
#include "common/text.h"
#include "platform/console.h"
#include "platform/memory_budget.h"
#include "tarvik/run_state.h"

ImageBlock* BlockList = nullptr;
uint32_t ImageSize = 0;
bool IgnoreChecksum = false;

namespace {

constexpr uint16_t BlockCapacity = 1024;

uint8_t StagingBuffer[BlockCapacity];
uint16_t FillCount = 0;
std::string Line;
uint8_t RecordByteCount = 0;
uint16_t RecordAddr = 0;
uint8_t RecordType = 0;
uint8_t RunningSum = 0;
uint16_t ExpectedAddress = 0;
uint32_t ExtendedBase = 0;
bool BlockEnded = false;
bool LinePending = false;
// Set when the record just parsed was not taken (format error, or it does
// not fit and is parsed again in the next block): ApplyRecordType skips it.
bool RecordSkipped = false;
// The checksum bit of the exit status is added once, however many lines of
// the file fail.
bool ChecksumCounted = false;

void ReportFormatError() {
  SayLine(" Неверный формат файла!"_866);
  StopFlag = true;
  ExitStatus += 128;
}

void ReportMemoryShortage() {
  SayLine(" Недостаточно для размещения данных в ОП!"_866);
  StopFlag = true;
  ExitStatus += 128;
}

// A block record from the budget, or nullptr after reporting the shortage.
ImageBlock* NewBlock() {
  if (LargestFreeBlock() < sizeof(ImageBlock)) {
    ReportMemoryShortage();
    return nullptr;
  }
  return new (GetMemory(sizeof(ImageBlock))) ImageBlock{};
}

// Gives the block a copy of the staging buffer's first count bytes.
void StoreData(ImageBlock& block, uint16_t count) {
  if (count == 0) return;
  if (LargestFreeBlock() < count) {
    ReportMemoryShortage();
    return;
  }
  block.Data = static_cast<uint8_t*>(GetMemory(count));
  std::memcpy(block.Data, StagingBuffer, count);
  block.Length = count;
}

void ChecksumError() {
  if (IgnoreChecksum) return;
  SayLine(" Ошибка при контроле чётности в строке:"_866);
  SayOutside(Line);
  SayLine();
  StopFlag = true;
  if (!ChecksumCounted) {
    ExitStatus += 1;
    ChecksumCounted = true;
  }
  // With YES the answer is yes: bad data is never taken without the user.
  if (!AskYes(" Прервать? ( Y - да, любая клавиша - нет )."_866)) {
    StopFlag = false;
    if (AskYes(" Игнорировать ошибку в дальнейшем? ( Y - да, любая клавиша - нет )."_866)) {
      IgnoreChecksum = true;
    }
  }
  SayLine();
}

void ParseHexLine(const std::string& line) {
  RecordSkipped = true;
  if (line.empty() || line[0] != ':' || line.size() < 3) {
    ReportFormatError();
    return;
  }
  RecordByteCount = HexByteAt(line, 2);
  // The record must lie wholly within its line.
  if (line.size() < 11u + 2u * RecordByteCount) {
    ReportFormatError();
    return;
  }
  RunningSum = RecordByteCount;
  if (FillCount + RecordByteCount > BlockCapacity) {
    BlockEnded = true;
    LinePending = true;
    return;
  }
  RecordSkipped = false;
  const uint8_t addressHigh = HexByteAt(line, 4);
  const uint8_t addressLow = HexByteAt(line, 6);
  RecordAddr = static_cast<uint16_t>(addressHigh << 8 | addressLow);
  RecordType = HexByteAt(line, 8);
  RunningSum = static_cast<uint8_t>(RunningSum + addressHigh + addressLow + RecordType);
  if (FillCount == 0) ExpectedAddress = RecordAddr;
  if (RecordAddr == ExpectedAddress || RecordType != 0) {
    uint8_t position = 10;
    for (uint8_t k = 0; k < RecordByteCount; ++k, position += 2) {
      const uint8_t value = HexByteAt(line, position);
      StagingBuffer[FillCount++] = value;
      RunningSum = static_cast<uint8_t>(RunningSum + value);
    }
    RunningSum = static_cast<uint8_t>(RunningSum + HexByteAt(line, position));
    if (RunningSum != 0) ChecksumError();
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
    ReportFormatError();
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
      if (!TakeBackBaseValue(value)) return;
      ExtendedBase = value * 16;
      BlockEnded = true;
      break;
    case 0x04:
      if (!TakeBackBaseValue(value)) return;
      // Below 0x0100 it is the usual upper half of a linear address; from
      // 0x0100 on it is our own writer's value in units of 256 bytes.
      ExtendedBase = value < 0x0100 ? value << 16 : value << 8;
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
    if (!LinePending) Line = file.ReadLine();
    FillCount = 0;
    BlockEnded = false;
    LinePending = false;
    ParseHexLine(Line);
    ApplyRecordType();
    current->RecordAddress = RecordAddr;
    current->Base = ExtendedBase;
    bool hasData = FillCount != 0;
    while (!StopFlag && !BlockEnded && RecordType != 0x01) {
      Line = file.ReadLine();
      ParseHexLine(Line);
      ApplyRecordType();
      if (!hasData && FillCount != 0) {
        current->RecordAddress = RecordAddr;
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
// sorted by start address (stable, so equal starts keep file order).
ImageBlock* OrderByAddress(ImageBlock* sources) {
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
      copyPosition = 0;
    }
    if (!split) {
      auto above = std::upper_bound(
          index.begin(), index.end(), chainEnd,
          [](uint32_t start, const ImageBlock* block) { return start < BlockStart(*block); });
      if (above != index.end()) {
        jump = true;
        source = *above;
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

}  // namespace

void OpenHexFile() {
  if (Operation == OpRead) return;
  DosTextFile file;
  if (!file.OpenForReading(HexFileName)) {
    SetColor(ColorLightRed);
    SayLine(" Ошибка при открытии файла!"_866);
    SetColor(ColorWhite);
    StopFlag = true;
    ExitStatus += 128;
    return;
  }
  LoadHexFile(file);
  file.Close();
}

void LoadHexFile(DosTextFile& file) {
  FreeBlockList(BlockList);
  ImageSize = 0;
  ExtendedBase = 0;
  ChecksumCounted = false;
  ImageBlock* firstPass = CollectRecords(file);
  if (StopFlag) {
    FreeBlockList(firstPass);
    return;
  }
  ImageBlock* ordered = OrderByAddress(firstPass);
  FreeBlockList(firstPass);
  if (StopFlag) {
    FreeBlockList(ordered);
    return;
  }
  BlockList = ordered;
}

void FreeBlockList(ImageBlock*& list) {
  while (list != nullptr) {
    ImageBlock* next = list->Next;
    if (list->Data != nullptr) FreeMemory(list->Data, list->Length);
    list->~ImageBlock();
    FreeMemory(list, sizeof(ImageBlock));
    list = next;
  }
}
