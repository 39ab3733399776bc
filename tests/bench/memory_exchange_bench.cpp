// The program's own time per exchange with the emulated box, against the wire
// time that the same exchanges take at 115200 baud (the box's virtual clock).
// The measured time includes the emulated box itself, so it is an upper bound.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "box/chip_catalog.h"
#include "box/emulated_box.h"
#include "common/run_state.h"
#include "link/detect.h"
#include "link/serial_port.h"
#include "platform/dos_clock.h"
#include "platform/virtual_pc.h"
#include "tarvik/address_cursor.h"
#include "tarvik/hex_reader.h"
#include "tarvik/memory_read.h"
#include "tarvik/memory_verify.h"
#include "tarvik/memory_write.h"
#include "tarvik/prog_mode.h"
#include "tarvik/run_settings.h"
#include "tests/bench/bench_support.h"
#include "tests/support/hex_fixtures.h"

namespace {

using namespace tarvik;

using bench_support::QuietConsole;
using bench_support::Report;

// An ATmega8 behind the box's own model, in programming mode.
void ConnectAtmega8(const std::string& memoryKind) {
  platform::ResetVirtualPc();
  platform::AttachLine(1, CreateEmulatedBox("model=tarvik,chip=ATMEGA8", 1));
  LinkPort.PortBase = ComBase[0];
  LinkPort.Divisor = 1;
  LinkOpen(ComBase[0], 1);
  RxRing.Head = 0;
  RxRing.Tail = 0;
  ProgrammerId = IdTable[RowTarvik].Name;
  ChipName = "ATMEGA8";
  MemoryKind = memoryKind;
  const box::ChipInfo* chip = box::FindChip("ATMEGA8");
  ChipRecord.OwnDeviceCode = chip->ownCode;
  ChipRecord.StdDeviceCode = chip->stdCode;
  ChipRecord.FuseClass = chip->fuseClass;
  ChipRecord.ProgramWordBits = 16;
  // The erase before each write re-enters programming mode, which checks the
  // signature against the database line.
  FeatureLine = "SIGN 1E 93 07";
  ChipRecord.PageMask = static_cast<uint8_t>(chip->pageBytes - 1);
  MemoryLimit = memoryKind == "FLASH" ? chip->memoryBytes : chip->eepromBytes;
  AutoYes = true;
  NoWriteTest = true;
  NoVerify = true;
  StopFlag = false;
  SendCommand('T', 1, chip->ownCode, 0, 0, ReplyByte);
  SendCommand('x', ReplyByte);
  SendCommand('P', ReplyByte);
}

void Disconnect() {
  LeaveProgMode();
  LinkClose(ComBase[0]);
  platform::AttachLine(1, nullptr);
}

// Reading the whole flash: per word "R" and two reply bytes, per record "A".
void ReadFlash(benchmark::State& state) {
  const std::string path = std::string(P_tmpdir) + "/tarvik_bench_read.hex";
  QuietConsole quiet;
  ConnectAtmega8("FLASH");
  uint64_t virtualUs = 0;
  for (auto _ : state) {
    HexFileName = path;
    const uint64_t start = platform::NowUs();
    ReadMemoryToHex();
    virtualUs = platform::NowUs() - start;
    if (StopFlag) state.SkipWithError("read failed");
  }
  const uint64_t words = MemoryLimit / 2, records = MemoryLimit / 16;
  Disconnect();
  std::remove(path.c_str());
  Report(state, virtualUs, words + records, words * 3 + records * 4);
}
BENCHMARK(ReadFlash)->Unit(benchmark::kMillisecond);

// Writing the whole flash after an erase (WOT): per word "c" and "C" with
// their acknowledgements, per page the page write and two "A".
void WriteFlash(benchmark::State& state) {
  const std::string path = std::string(P_tmpdir) + "/tarvik_bench_write.hex";
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const std::string text = hex_fixtures::Text(hex_fixtures::DataRun(0, 8192)) + ":00000001FF\r\n";
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  QuietConsole quiet;
  ConnectAtmega8("FLASH");
  DosTextFile file;
  file.OpenForReading(path);
  LoadHexFile(file);
  file.Close();
  uint64_t virtualUs = 0;
  for (auto _ : state) {
    const uint64_t start = platform::NowUs();
    WriteMemory();
    virtualUs = platform::NowUs() - start;
    if (StopFlag) state.SkipWithError("write failed");
  }
  const uint64_t words = MemoryLimit / 2, pages = MemoryLimit / (ChipRecord.PageMask + 1u);
  FreeBlockList(BlockList);
  Disconnect();
  std::remove(path.c_str());
  Report(state, virtualUs, 2 * words + 3 * pages, words * 6 + pages * 10);
}
BENCHMARK(WriteFlash)->Unit(benchmark::kMillisecond);

}  // namespace
