// The memory write: the write test and the erase offer for word-organised
// flash, then the data byte by byte or word by word, page writes for chips
// written in pages, and the verification.
#include "tarvik/memory_write.h"

#include "common/progress.h"
#include "common/run_state.h"
#include "common/say.h"
#include "link/box_commands.h"
#include "link/detect.h"
#include "link/serial_port.h"
#include "platform/console.h"
#include "tarvik/address_cursor.h"
#include "tarvik/hex_reader.h"
#include "tarvik/memory_verify.h"
#include "tarvik/prog_mode.h"
#include "tarvik/run_settings.h"

namespace tarvik {

namespace {

uint32_t PageSize() {
  return static_cast<uint32_t>(ChipRecord.PageMask) + 1;
}

void OfferErase() {
  Say("\r\n");
  if (AskYes(" Стирание... ( Y - да, любая клавиша - нет ). "_866)) {
    StopFlag = false;
    NoteChipLeft(ChipLeft::MaybeErased);
    SendChipErase();
    WaitMs(250);
    LeaveProgMode();
    WaitMs(250);
    EnterProgMode();
  } else {
    StopFlag = true;
  }
}

// The block that goes on exactly where block ends. A run longer than a block
// is cut into blocks counted from its start, so from an odd start every cut
// falls inside a program word.
const ImageBlock* ContinuingBlock(const ImageBlock& block) {
  const ImageBlock* next = block.Next;
  if (next == nullptr || next->Length == 0 || !BlockInMemory(next)) return nullptr;
  return BlockStart(*next) == BlockStart(block) + block.Length ? next : nullptr;
}

// Writes one unit and returns the block the cursor is in afterwards: block
// itself, or the continuing block when the unit's high byte was its first byte
// (a word cut in two by the block list goes out as one load, since a chip
// written in pages keeps only the last load of a word).
const ImageBlock* WriteFlashUnit(const ImageBlock& block) {
  ProgressTick(BlockBase + BlockOffset);
  const uint8_t current = block.Data[BlockOffset];
  uint16_t value = current;
  const ImageBlock* continuing = nullptr;
  if (ChipRecord.ProgramWordBits == 16) {
    // 0xFF in a half word leaves that half of the chip's word unprogrammed.
    if ((BlockBase + BlockOffset) & 1) {
      value = static_cast<uint16_t>(current << 8 | 0xFF);
    } else if (BlockOffset + 1 == block.Length) {
      continuing = ContinuingBlock(block);
      const uint8_t high = continuing != nullptr ? continuing->Data[0] : 0xFF;
      value = static_cast<uint16_t>(high << 8 | current);
    } else {
      value = static_cast<uint16_t>(block.Data[BlockOffset + 1] << 8 | current);
      ++BlockOffset;
      ++DoneCount;
    }
  }
  const uint8_t low = static_cast<uint8_t>(value);
  const uint8_t high = static_cast<uint8_t>(value >> 8);
  // By the byte's own address: the record address alone lies below 0x2000 for
  // data placed by a segment record.
  if (SplitAt2000Chip() && BlockBase + BlockOffset >= 0x2000) {
    SendCommand(BoxCommand::WriteData, 1, low, 0, 0, ReplyByte);
  } else {
    SendCommand(BoxCommand::WriteLow, 1, low, 0, 0, ReplyByte);
    // Nothing more goes to the chip once an exchange has failed.
    if (!StopFlag) SendCommand(BoxCommand::WriteHigh, 1, high, 0, 0, ReplyByte);
  }
  if (continuing != nullptr) {
    // The cursor moves into the continuing block, past the byte just sent.
    ++DoneCount;
    BlockBase = BlockStart(*continuing);
    BlockOffset = 0;
  }
  ProgressTick(BlockBase + BlockOffset);
  ++BlockOffset;
  ++DoneCount;
  if (ChipRecord.PageMask != 0 && (BlockBase + BlockOffset) % PageSize() == 0) FlushPage();
  if (ProgrammerModel().AddressEveryUnit) SetAddress();
  return continuing != nullptr ? continuing : &block;
}

void WriteFlash() {
  if (!NoWriteTest && ChipRecord.ProgramWordBits == 16) {
    WriteTestMode = true;
    if (!SignatureMatches()) StopFlag = true;
    if (!StopFlag) VerifyMemory();
    WriteTestMode = false;
  }
  // A write test that failed is a reason to erase; a box or chip that failed
  // an exchange is not: the erase would go to a chip in an unknown state.
  if ((StopFlag || NoWriteTest) && !LinkFault && !ChipFault) OfferErase();
  if (!StopFlag) NoteChipLeft(ChipLeft::PartlyWritten);
  DoneCount = 0;
  const ImageBlock* block = BlockList;
  // Where writing begins in the block: past its first byte when that went out
  // with the word before it.
  uint16_t resumeAt = 0;
  while (BlockInMemory(block) && !StopFlag && DoneCount < MemoryLimit) {
    BlockBase = BlockStart(*block);
    BlockOffset = resumeAt;
    resumeAt = 0;
    SetAddress();
    const ImageBlock* at = block;
    while (at == block && !StopFlag && BlockOffset < block->Length && DoneCount < MemoryLimit &&
           CursorInMemory()) {
      at = WriteFlashUnit(*block);
    }
    if (at != block) {
      // The run goes on in the same page; any page it filled is written.
      block = at;
      resumeAt = 1;
      continue;
    }
    const ImageBlock* next = block->Next;
    if (next != nullptr && next->Length == 0) next = next->Next;
    if (!BlockInMemory(next)) next = nullptr;
    if (ChipRecord.PageMask != 0 && next != nullptr &&
        BlockStart(*next) / PageSize() != (BlockBase + BlockOffset) / PageSize()) {
      FlushPage();
    }
    block = next;
  }
  if (ChipRecord.PageMask != 0) FlushPage();
}

void WriteEeprom() {
  NoteChipLeft(ChipLeft::PartlyWritten);
  DoneCount = 0;
  for (const ImageBlock* block = BlockList;
       BlockInMemory(block) && !StopFlag && DoneCount < MemoryLimit; block = block->Next) {
    BlockBase = BlockStart(*block);
    BlockOffset = 0;
    SetAddress();
    while (!StopFlag && BlockOffset != block->Length && DoneCount < MemoryLimit &&
           CursorInMemory()) {
      ProgressTick(BlockBase + BlockOffset);
      SendCommand(BoxCommand::WriteData, 1, block->Data[BlockOffset], 0, 0, ReplyByte);
      ++BlockOffset;
      ++DoneCount;
      if (ProgrammerModel().AddressEveryUnit) SetAddress();
    }
  }
}

}  // namespace

void WriteMemory() {
  Say(" Запись "_866);
  Say(MemoryKind);
  Say("-памяти!"_866);
  Say("\n\r");
  SayLine();
  if (FlashMemory()) {
    WriteFlash();
  } else {
    WriteEeprom();
  }
  if (!StopFlag) SayWriteDoneThenVerify(!NoVerify, VerifyMemory);
}

void FlushPage() {
  const uint32_t address = BlockBase + BlockOffset;
  const uint32_t remainder = address % PageSize();
  // At a page boundary the page that has just been filled is written; before
  // anything was written there is no such page, and page 0 stands for it.
  uint32_t pageStart = address - remainder;
  if (remainder == 0) pageStart = address >= PageSize() ? address - PageSize() : 0;
  SendAddressCommand(pageStart / 2);
  if (!StopFlag) {
    if (ProgrammerModel().PageWriteLetter) {
      SendCommand(BoxCommand::WritePage, ReplyByte);
    } else {
      const uint32_t word = pageStart / 2;
      SendCommand(BoxCommand::Instruction3, 3, PageWriteInstruction,
                  static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), ReplyByte);
    }
  }
  if (!StopFlag) SendAddressCommand(address / 2);
}

}  // namespace tarvik
