// The Intel HEX reader. The first pass collects consecutive records into
// blocks of at most 1024 bytes in file order; where blocks overlap, the bytes
// loaded first are kept and only the rest of a later block stays; the second
// pass orders them by address and regroups them into the final chain that
// the write and the verification walk.
#include "tarvik/hex_reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/command_line_habits.h"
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
// Lines read so far, and for each first-pass block where each of its data
// records begins: for the overlap report.
struct RecordLine {
  uint16_t Offset;  // in the block's data
  uint32_t Line;
};
uint32_t LineNumber = 0;
std::vector<RecordLine> StagedRecordLines;
std::unordered_map<const ImageBlock*, std::vector<RecordLine>> RecordLinesOf;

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
        if (RecordByteCount != 0) {
          StagedRecordLines.push_back(
              {static_cast<uint16_t>(FillCount - RecordByteCount), LineNumber});
        }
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
    StagedRecordLines.clear();
    ParseHexLine(Line);
    ApplyRecordType();
    current->RecordAddress = RecordAddr;
    current->Base = ExtendedBase;
    bool hasData = FillCount != 0;
    while (!StopFlag && !BlockEnded && RecordType != 0x01) {
      file.ReadLine(Line);
      ++LineNumber;
      ParseHexLine(Line);
      ApplyRecordType();
      if (!hasData && FillCount != 0) {
        current->RecordAddress = RecordAddr;
        hasData = true;
      }
    }
    if (hasData) RecordLinesOf[current] = StagedRecordLines;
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

// Second pass: address order. The sources, which no longer overlap, are
// looked up through an index sorted by start address (stable, so equal
// starts keep file order).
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

// The line of the record that gave byte offset of a first-pass block.
uint32_t LineOfByte(const ImageBlock* block, uint16_t offset) {
  const std::vector<RecordLine>& lines = RecordLinesOf[block];
  auto after =
      std::upper_bound(lines.begin(), lines.end(), offset,
                       [](uint16_t at, const RecordLine& record) { return at < record.Offset; });
  return after == lines.begin() ? 0 : std::prev(after)->Line;
}

// A block of the bytes at [start, end) of a first-pass block; nullptr after
// reporting a memory shortage.
ImageBlock* PartOf(const ImageBlock& whole, uint32_t start, uint32_t end) {
  ImageBlock* part = NewBlock();
  if (part == nullptr) return nullptr;
  const uint32_t offset = start - BlockStart(whole);
  if (whole.RecordAddress + offset <= 0xFFFF) {
    part->RecordAddress = static_cast<uint16_t>(whole.RecordAddress + offset);
    part->Base = whole.Base;
  } else {
    part->RecordAddress = static_cast<uint16_t>(start & 0xFFFF);
    part->Base = start & 0xFFFF0000u;
  }
  const auto length = static_cast<uint16_t>(end - start);
  if (!GiveBlockData(*part, length)) {
    FreeBlockList(part);
    ReportMemoryShortage();
    return nullptr;
  }
  std::memcpy(part->Data, whole.Data + offset, length);
  return part;
}

// Where a block lands on bytes that blocks before it in the file gave, those
// bytes are kept and the block is replaced by its other parts, so that no
// byte of the file is lost. The report names the first such run of bytes.
HexOverlap KeepEarlierBytes(ImageBlock*& sources) {
  HexOverlap overlap;
  std::map<uint32_t, uint32_t> loaded;  // start -> end, apart from each other
  for (ImageBlock** link = &sources; *link != nullptr && !StopFlag;) {
    ImageBlock* block = *link;
    if (block->Length == 0) {
      link = &block->Next;
      continue;
    }
    const uint32_t start = BlockStart(*block);
    const uint32_t end = start + block->Length;
    std::vector<std::pair<uint32_t, uint32_t>> fresh;
    uint32_t at = start;
    auto it = loaded.upper_bound(start);
    if (it != loaded.begin() && std::prev(it)->second > start) --it;
    for (; it != loaded.end() && it->first < end; ++it) {
      const uint32_t from = std::max(at, it->first);
      const uint32_t to = std::min(end, it->second);
      if (it->first > at) fresh.emplace_back(at, it->first);
      if (overlap.Line == 0) {
        overlap.Line = LineOfByte(block, static_cast<uint16_t>(from - start));
        overlap.Address = from;
        overlap.Count = to - from;
      } else {
        overlap.OtherBytes += to - from;
      }
      at = std::max(at, it->second);
    }
    if (at < end) fresh.emplace_back(at, end);

    // The block's bytes join what is loaded, joined with runs they touch.
    uint32_t joinedStart = start;
    uint32_t joinedEnd = end;
    auto first = loaded.lower_bound(start);
    if (first != loaded.begin() && std::prev(first)->second >= start) --first;
    auto last = first;
    for (; last != loaded.end() && last->first <= end; ++last) {
      joinedStart = std::min(joinedStart, last->first);
      joinedEnd = std::max(joinedEnd, last->second);
    }
    loaded.erase(first, last);
    loaded[joinedStart] = joinedEnd;

    if (fresh.size() == 1 && fresh[0].first == start && fresh[0].second == end) {
      link = &block->Next;
      continue;
    }
    ImageBlock* parts = nullptr;
    ImageBlock** partsEnd = &parts;
    for (const auto& [from, to] : fresh) {
      *partsEnd = PartOf(*block, from, to);
      if (*partsEnd == nullptr) break;
      partsEnd = &(*partsEnd)->Next;
    }
    *partsEnd = block->Next;
    block->Next = nullptr;
    FreeBlockList(block);
    *link = parts;
    // A block wholly covered leaves nothing: the link now holds the next one.
    if (partsEnd != &parts) link = partsEnd;
  }
  return overlap;
}

}  // namespace

void OpenHexFile() {
  if (Operation == OpRead) return;
  DosTextFile file;
  // F or E was the last word: the system's line for an empty name would
  // only say ": No such file or directory".
  if (HexFileName.empty()) {
    SayOnStderr(std::string(FlashMemory() ? "F" : "E") + " needs a file name after it");
    ReportHexOpenError(Voice);
    return;
  }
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
  RecordLinesOf.clear();
  ImageBlock* firstPass = CollectRecords(file);
  const HexOverlap overlap = StopFlag ? HexOverlap{} : KeepEarlierBytes(firstPass);
  RecordLinesOf.clear();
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
  ReportHexOverlap(HexFileName, overlap);
}

}  // namespace tarvik
