#include "common/hex_records.h"

#include <cstdio>
#include <string>

#include "common/run_state.h"
#include "common/say.h"
#include "common/text.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/process.h"

bool IgnoreChecksum = false;

namespace {
bool ChecksumCounted = false;
}  // namespace

void ReportHexFormatError(HexVoice voice) {
  SayLine(voice.Bell ? " Неверный формат файла!\a"_866 : " Неверный формат файла!"_866);
  StopFlag = true;
  ExitStatus += 128;
}

void ReportHexOpenError(HexVoice voice) {
  SetColor(ColorLightRed);
  SayLine(voice.Bell ? " Ошибка при открытии файла!\a"_866 : " Ошибка при открытии файла!"_866);
  SetColor(ColorWhite);
  StopFlag = true;
  ExitStatus += 128;
}

bool DecodeHexRecord(const std::string& line, HexRecord& record, HexVoice voice) {
  if (line.size() < 3 || line[0] != ':') {
    ReportHexFormatError(voice);
    return false;
  }
  record.Count = HexByteAt(line, 2);
  // The record must lie wholly within its line.
  if (line.size() < 11u + 2u * record.Count) {
    ReportHexFormatError(voice);
    return false;
  }
  const uint8_t addressHigh = HexByteAt(line, 4);
  const uint8_t addressLow = HexByteAt(line, 6);
  record.Address = static_cast<uint16_t>(addressHigh << 8 | addressLow);
  record.Type = HexByteAt(line, 8);
  auto sum = static_cast<uint8_t>(record.Count + addressHigh + addressLow + record.Type);
  uint8_t position = 10;
  for (uint8_t k = 0; k < record.Count; ++k, position += 2) {
    record.Data[k] = HexByteAt(line, position);
    sum = static_cast<uint8_t>(sum + record.Data[k]);
  }
  sum = static_cast<uint8_t>(sum + HexByteAt(line, position));
  // The checksum byte brings the 8-bit sum to 0: in :00000001FF, 01 + FF wraps to 00.
  record.ChecksumGood = sum == 0;
  return true;
}

// Any type but 02 gets the type-04 reading. Type 02 with 0x1000, type 04 with 0x0001 and type 04
// with 0x0100 all give 0x10000.
uint32_t ExtendedBaseOf(uint8_t type, uint16_t value) {
  if (type == 0x02) return uint32_t{value} * 16;
  return value < 0x0100 ? uint32_t{value} << 16 : uint32_t{value} << 8;
}

void ReportHexOverlap(const std::string& fileName, const HexOverlap& overlap) {
  if (overlap.Line == 0) return;
  char where[80];
  if (overlap.Count == 1) {
    std::snprintf(where, sizeof where, "1 byte at 0x%04lX overlaps",
                  static_cast<unsigned long>(overlap.Address));
  } else {
    std::snprintf(where, sizeof where, "%lu bytes at 0x%04lX-0x%04lX overlap",
                  static_cast<unsigned long>(overlap.Count),
                  static_cast<unsigned long>(overlap.Address),
                  static_cast<unsigned long>(overlap.Address + overlap.Count - 1));
  }
  const std::string more = overlap.OtherBytes == 0 ? ""
                                                   : " (" + std::to_string(overlap.OtherBytes) +
                                                         " more elsewhere in the file too)";
  std::fprintf(stderr, "%s: %s: line %lu: %s data loaded before%s; the %s bytes are kept\n",
               platform::ProgramName().c_str(), VisibleControls(fileName).c_str(),
               static_cast<unsigned long>(overlap.Line), where, more.c_str(),
               overlap.LaterKept ? "later" : "earlier");
  std::fflush(stderr);
}

void StartHexLoad() {
  ChecksumCounted = false;
}

void ReportChecksumError(const std::string& line, HexVoice voice) {
  if (IgnoreChecksum) return;
  if (voice.Bell) {
    Say("\n\r");
    SayLine(" Ошибка при контроле чётности в строке:\a"_866);
    Say(" ");
  } else {
    SayLine(" Ошибка при контроле чётности в строке:"_866);
  }
  SayOutside(line);
  SayLine();
  StopFlag = true;
  // The 1 stays in ExitStatus even if the user goes on, and further bad records of the same load
  // add nothing.
  if (!ChecksumCounted) {
    ExitStatus += 1;
    ChecksumCounted = true;
  }
  if (!AskYes(" Прервать? ( Y - да, любая клавиша - нет )."_866)) {
    StopFlag = false;
    if (AskYes(" Игнорировать ошибку в дальнейшем? ( Y - да, любая клавиша - нет )."_866)) {
      IgnoreChecksum = true;
    }
  }
  SayLine();
}

void EndReadFile(DosTextFile& file) {
  // A read file is whole or not there: an interrupted read leaves the file
  // it was to replace as it was.
  if (!StopFlag) {
    file.WriteLine(":00000001FF");
    file.Commit();
  } else {
    file.Discard();
  }
  // Tested anew after the file is finished, so success is claimed only if StopFlag is still clear
  // by then.
  if (!StopFlag) {
    SetColor(ColorLightGreen);
    SayLine(" Чтение успешно завершено."_866);
    SetColor(ColorWhite);
  }
  SayLine();
}
