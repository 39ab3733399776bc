#include "veltar/write_verify.h"

#include <cstdint>

#include "common/progress.h"
#include "common/run_state.h"
#include "common/say.h"
#include "common/text.h"
#include "link/box_commands.h"
#include "link/serial_port.h"
#include "platform/console.h"
#include "veltar/bus_exchange.h"
#include "veltar/run_settings.h"

namespace veltar {

namespace {

uint32_t ByteCount = 0;
// A difference was reported in this verification, whether the user stopped
// there or let it pass: such a verification never ends as a success.
bool DifferenceReported = false;

// Closes the page's transfer, polls until the chip has written it (only
// ESC ends a chip that stays busy; a link fault ends it too, as no poll can
// succeed after one), then addresses the next byte. A close that was not
// taken ends the write there.
void PageCommit(uint32_t nextImageAddress) {
  SendCommand(BoxCommand::BusStop);
  if (StopFlag) return;
  const ChipPlace place = PlaceOf(nextImageAddress);
  do {
    ChipFault = false;
    StopFlag = false;
    SendCommand(BoxCommand::BusStart, true, place.BusAddress);
  } while (StopFlag && !LinkFault && LastKey != KeyEsc);
  if (!StopFlag) SelectAddress(place.BusAddress, place.Address);
}

// A difference at address (chip-side; its low 16 bits are shown); YES or Y
// stops the verification there.
void MismatchReport(uint32_t address, uint8_t expected, uint8_t read) {
  SetColor(ColorLightRed);
  SayLine(" Ошибка при сравнении по адресу: "_866 + WordToHex(static_cast<uint16_t>(address)) +
          "!\a");
  SayLine(" Ожидается: "_866 + ByteToHex(expected) + "   Считано: "_866 + ByteToHex(read));
  SetColor(ColorWhite);
  DifferenceReported = true;
  if (!AskYes(" Прервать? ( Y - да, любая клавиша - нет )."_866)) StopFlag = false;
}

void VerifyBlock(const ImageBlock& block) {
  const ChipPlace place = PlaceOf(BlockStart(block));
  SelectAddress(place.BusAddress, place.Address);
  if (!StopFlag) {
    SelectRead(static_cast<uint8_t>(place.BusAddress + 1));
    for (uint16_t count = 0; !StopFlag && count < block.Length; ++count) {
      ProgressTick(ByteCount);
      const uint8_t value = BitReverse(SendCommand(BoxCommand::BusRead));
      ++ByteCount;
      // A read that failed compared nothing: its own line reports it, and no
      // later read can succeed.
      if (StopFlag) break;
      if (value != block.Data[count]) {
        StopFlag = true;
        MismatchReport(place.Address + count, block.Data[count], value);
      }
    }
    SendClosing(BoxCommand::BusReadEnd);
  }
  SendClosing(BoxCommand::BusStop);
}

}  // namespace

void WriteChip() {
  SayLine(" Запись памяти!"_866);
  NoteChipLeft(ChipLeft::PartlyWritten);
  ByteCount = 0;
  for (ImageBlock* block = BlockList; block != nullptr && !StopFlag; block = block->Next) {
    const uint32_t blockAddress = BlockStart(*block);
    const ChipPlace place = PlaceOf(blockAddress);
    SelectAddress(place.BusAddress, place.Address);
    for (uint16_t done = 0; !StopFlag && done < block->Length;) {
      ProgressTick(ByteCount);
      SendCommand(BoxCommand::BusByte, true, BitReverse(block->Data[done]));
      ++done;
      ++ByteCount;
      // A refused byte stops the write: the page's poll must not hide it.
      if (StopFlag) break;
      // A block's last bytes are committed also when the page size does not
      // divide the block; the next block's addressing would drop them.
      const uint32_t next = blockAddress + done;
      if (next % ChipRecord.PageSize == 0 || done == block->Length) PageCommit(next);
    }
  }
  if (!StopFlag) SayWriteDoneThenVerify(!NoVerify, VerifyChip);
}

void VerifyChip() {
  SayLine(" Верификация..."_866);
  ByteCount = 0;
  DifferenceReported = false;
  for (ImageBlock* block = BlockList; block != nullptr && !StopFlag; block = block->Next) {
    VerifyBlock(*block);
  }
  if (DifferenceReported) {
    ExitStatus += 8;
    StopFlag = true;
  }
  if (StopFlag) return;
  SetColor(ColorLightGreen);
  Say(" Проверка содержимого успешно завершена."_866);
  Say("\n\r");
  SayLine();
  SetColor(ColorWhite);
}

}  // namespace veltar
