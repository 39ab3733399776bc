// veltar's own time per exchange with the emulated box, and a full read and
// write of the largest memory (0x40000 bytes, family 3) in virtual time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "box/emulated_box.h"
#include "common/run_state.h"
#include "link/serial_port.h"
#include "platform/dos_clock.h"
#include "platform/dos_file.h"
#include "platform/virtual_pc.h"
#include "tests/bench/bench_support.h"
#include "veltar/bus_exchange.h"
#include "veltar/image_reader.h"
#include "veltar/read_to_hex.h"
#include "veltar/run_settings.h"
#include "veltar/write_verify.h"

namespace {

using bench_support::QuietConsole;
using bench_support::Report;

constexpr uint32_t LargestSize = 0x40000;

// A family-3 memory of 0x40000 bytes behind the box, in programming mode.
void ConnectLargestMemory() {
  platform::ResetVirtualPc();
  platform::AttachLine(1, CreateEmulatedBox("model=tarvik,chip=AT17LV002", 1));
  LinkPort.PortBase = ComBase[0];
  LinkPort.Divisor = 1;
  LinkOpen(ComBase[0], 1);
  veltar::ResetRunSettings();
  veltar::ChipName = "AT17LV002";
  veltar::ChipRecord = {0xC6, 3, static_cast<int32_t>(LargestSize), 128};
  veltar::Operation = veltar::OpRead;
  AutoYes = true;
  StopFlag = false;
  veltar::EnterProgMode();
}

void Disconnect() {
  veltar::LeaveProgMode();
  LinkClose(ComBase[0]);
  platform::AttachLine(1, nullptr);
  veltar::ResetRunSettings();
}

// One "R" and its reply per byte; the chip addressed twice.
void ReadLargestMemory(benchmark::State& state) {
  const std::string path = std::string(P_tmpdir) + "/veltar_bench_read.hex";
  QuietConsole quiet;
  ConnectLargestMemory();
  uint64_t virtualUs = 0;
  for (auto _ : state) {
    veltar::HexFileName = path;
    const uint64_t start = platform::NowUs();
    veltar::ReadChipToHex();
    virtualUs = platform::NowUs() - start;
    if (StopFlag) state.SkipWithError("read failed");
  }
  Disconnect();
  std::remove(path.c_str());
  Report(state, virtualUs, LargestSize, LargestSize * 2);
}
BENCHMARK(ReadLargestMemory)->Unit(benchmark::kMillisecond);

// One "C" and its reply per byte, per page "H", the polls and the next
// page's address (WOV: no verification).
void WriteLargestMemory(benchmark::State& state) {
  const std::string path = std::string(P_tmpdir) + "/veltar_bench_write.hex";
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fputs(":00000001FF\r\n", file);
    std::fclose(file);
  }
  QuietConsole quiet;
  ConnectLargestMemory();
  veltar::NoVerify = true;
  DosTextFile file;
  file.OpenForReading(path);
  veltar::LoadHexFile(file, LargestSize);
  file.Close();
  uint64_t virtualUs = 0;
  for (auto _ : state) {
    const uint64_t start = platform::NowUs();
    veltar::WriteChip();
    virtualUs = platform::NowUs() - start;
    if (StopFlag) state.SkipWithError("write failed");
  }
  Disconnect();
  std::remove(path.c_str());
  const uint64_t pages = LargestSize / 128;
  Report(state, virtualUs, LargestSize + pages * 5, LargestSize * 3 + pages * 11);
}
BENCHMARK(WriteLargestMemory)->Unit(benchmark::kMillisecond);

}  // namespace
