#include "tarvik/bits_read.h"

#include <string>
#include <string_view>

#include "common/run_state.h"
#include "common/say.h"
#include "common/text.h"
#include "link/box_commands.h"
#include "tarvik/command_line.h"
#include "tarvik/prog_mode.h"
#include "tarvik/run_settings.h"

namespace tarvik {

namespace {

// A bit-list line without a number is reported and counted once per report.
bool ListErrorReported = false;

// Reads a byte with a ':' instruction. A reading that failed leaves nothing
// to report: the caller ends the report there.
bool ReadByte(uint8_t b1, uint8_t b2) {
  SendCommand(BoxCommand::Instruction3, 3, b1, b2, 0xFF, ReplyByte);
  return !StopFlag;
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

void ReportListError() {
  if (ListErrorReported) return;
  ListErrorReported = true;
  SayLine(" Ошибка в данных файла конфигурации!"_866);
  ExitStatus += 128;
}

// The bit list of the chip's entry: the lines after the first "PAGES" line
// that follows the chip's name line, up to the next "SIGN" line. Class 5
// reads the high fuse byte when the list reaches bit number 10.
bool PrintBitList(bool highByteAt10) {
  FeatureCfg.Rewind();
  ReadUntilLineWith(ChipName);
  ReadUntilLineWith("PAGES");
  while (!FeatureCfg.AtEnd()) {
    const std::string line = FeatureCfg.ReadLine();
    if (line.find("SIGN") != std::string::npos) break;
    // A line without a bit number names no bit: showing a state for it
    // would report a bit that was never read.
    bool failed = false;
    const auto bit = static_cast<uint8_t>(ConvertNumber(LastToken(line), failed));
    if (failed) {
      if (!IsBlank(line)) ReportListError();
      continue;
    }
    if (highByteAt10 && bit == 10 && !ReadByte(0x58, 0x08)) return false;
    const int shift = highByteAt10 && bit >= 10 ? bit - 10 : bit;
    const std::size_t colon = line.find(':');
    Say(" ");
    SayOutside(colon == std::string::npos ? std::string() : line.substr(0, colon));
    PrintBitState(shift < 8 ? static_cast<uint8_t>(1 << shift) : uint8_t{0});
  }
  return true;
}

void PrintLockLines(bool sixBits) {
  if (sixBits) {
    for (int i = 0; i < 6; ++i) {
      Say(" ");
      Say(LockBitNames[i]);
      PrintBitState(static_cast<uint8_t>(1 << i));
    }
  } else {
    Say(" LB1");
    PrintBitState(0x02);
    Say(" LB2");
    PrintBitState(0x04);
  }
}

}  // namespace

void PrintBitState(uint8_t mask) {
  SayLine((ReplyByte & mask) != 0 ? " - сброшен."_866 : " - установлен."_866);
}

void ReadLockFuseBits() {
  ListErrorReported = false;
  switch (ChipRecord.FuseClass) {
    case 1:
      SayLine(" У данного типа - LOCK и FUSE биты не читаются."_866);
      break;
    case 2:
      if (ReadByte(0x58, 0xFF)) PrintBitList(false);
      break;
    case 3:
    case 4:
      if (ReadByte(0x50, 0xFF) && PrintBitList(false) && ReadByte(0x58, 0xFF)) {
        // The lock lines of the layout the command line wrote the bits in.
        PrintLockLines(SixLockBitChip());
      }
      break;
    case 5:
      if (ReadByte(0x50, 0x00) && PrintBitList(true) && ReadByte(0x58, 0xF7)) {
        PrintLockLines(true);
      }
      break;
    default:
      break;
  }
}

}  // namespace tarvik
