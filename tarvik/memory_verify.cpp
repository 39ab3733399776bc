// The verification of the chip's memory against the loaded image, and the
// write test, which asks only whether the new data can be programmed over
// what the chip holds (programming can only clear bits).
#include "tarvik/memory_verify.h"

#include "common/progress.h"
#include "common/run_state.h"
#include "common/say.h"
#include "common/text.h"
#include "link/detect.h"
#include "link/serial_port.h"
#include "platform/console.h"
#include "tarvik/address_cursor.h"
#include "tarvik/hex_reader.h"
#include "tarvik/prog_mode.h"
#include "tarvik/run_settings.h"

namespace tarvik {

bool WriteTestMode = false;

namespace {

// The unit that failed, for MismatchReport.
uint32_t UnitAddress = 0;
uint16_t ExpectedValue = 0;
uint16_t ReadValue = 0;
// A difference was reported in this verification, whether the user stopped
// there or let it pass: such a verification never ends as a success.
bool DifferenceReported = false;

bool UnitFails() {
  if (WriteTestMode) return (ReadValue & ExpectedValue) != ExpectedValue;
  return ReadValue != ExpectedValue;
}

void VerifyUnit(const ImageBlock& block) {
  const bool flash = FlashMemory();
  const bool wordFlash = flash && ChipRecord.ProgramWordBits == 16;
  const uint32_t address = BlockBase + BlockOffset;
  ProgressTick(address);
  uint8_t unitSize = 1;
  uint8_t first = 0;
  if (RequestUnit(address, first)) {
    const uint8_t current = block.Data[BlockOffset];
    bool compared = true;
    if (!wordFlash) {
      UnitAddress = address;
      ExpectedValue = current;
      ReadValue = first;
    } else {
      ProgressTick(address);
      uint8_t second = 0;
      if (!ReceiveUnitByte(second)) {
        compared = false;
      } else {
        UnitAddress = address & ~1u;
        if (address & 1) {
          // A block that starts at an odd address: its first byte is the
          // high half of the word.
          ExpectedValue = current;
          ReadValue = first;
        } else if (BlockOffset + 1 == block.Length) {
          ExpectedValue = current;
          ReadValue = second;
        } else {
          ExpectedValue = static_cast<uint16_t>(block.Data[BlockOffset + 1] << 8 | current);
          ReadValue = static_cast<uint16_t>(first << 8 | second);
          unitSize = 2;
        }
      }
    }
    if (compared) {
      if (UnitFails()) StopFlag = true;
      BlockOffset = static_cast<uint16_t>(BlockOffset + unitSize);
      DoneCount += unitSize;
      if (StopFlag) MismatchReport();
    }
  }
  // A box that keeps no address of its own is addressed again; for EEPROM
  // even after a missing reply.
  if (!flash && ProgrammerModel().AddressEveryUnit) SetAddress();
  if (LinkFault) StopFlag = true;
  if (flash && ProgrammerModel().AddressEveryUnit) SetAddress();
}

}  // namespace

void VerifyMemory() {
  DoneCount = 0;
  DifferenceReported = false;
  Say(WriteTestMode ? " Тест на возможность записи "_866 : " Верификация "_866);
  Say(MemoryKind);
  SayLine("-памяти."_866);
  if (FlashMemory()) SayLine(" АДРЕСАЦИЯ - к байтам!"_866);
  for (const ImageBlock* block = BlockList;
       BlockInMemory(block) && !StopFlag && DoneCount < MemoryLimit; block = block->Next) {
    BlockBase = BlockStart(*block);
    BlockOffset = 0;
    SetAddress();
    while (!StopFlag && BlockOffset < block->Length && DoneCount < MemoryLimit && CursorInMemory())
      VerifyUnit(*block);
  }
  if (DifferenceReported) {
    ExitStatus += 8;
    StopFlag = true;
  } else if (!StopFlag) {
    SetColor(ColorLightGreen);
    Say(" Проверка содержимого успешно завершена."_866);
    Say("\n\r");
    SayLine();
    SetColor(ColorWhite);
  }
}

void MismatchReport() {
  SetColor(ColorLightRed);
  Say(" Ошибка при сравнении по адресу: "_866);
  SayLine(" " + WordToHex(static_cast<uint16_t>(UnitAddress >> 16)) +
          WordToHex(static_cast<uint16_t>(UnitAddress)) + "!");
  SayLine(" Ожидается: "_866 + WordToHex(ExpectedValue) + "   Считано: "_866 +
          WordToHex(ReadValue));
  if (WriteTestMode) {
    SayLine(" Перезапись невозможна..."_866);
  } else {
    DifferenceReported = true;
    if (!AskYes(" Прервать? ( Y - да, любая клавиша - нет )."_866)) StopFlag = false;
  }
  SetColor(ColorWhite);
}

}  // namespace tarvik
