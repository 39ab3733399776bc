// Loading the HEX file of a full 128 KB flash, as our own read writes it, and
// the same data with its records in descending order (the worst case of the
// regrouping).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/run_state.h"
#include "platform/dos_file.h"
#include "tarvik/hex_reader.h"
#include "tests/support/hex_fixtures.h"

namespace {

using namespace tarvik;

using namespace hex_fixtures;

std::string WriteImage(bool descending) {
  std::vector<std::string> lines = DataRun(0, 0x10000);
  const std::vector<std::string> upper = DataRun(0, 0x10000, 0x10000);
  if (descending) {
    std::vector<std::string> reversed(upper.rbegin(), upper.rend());
    reversed.insert(reversed.begin(), SecondSegment);
    reversed.push_back(":020000040000FA");
    reversed.insert(reversed.end(), lines.rbegin(), lines.rend());
    lines = reversed;
  } else {
    lines.push_back(SecondSegment);
    lines.insert(lines.end(), upper.begin(), upper.end());
  }
  lines.push_back(EndRecord);
  const std::string path =
      std::string(P_tmpdir) + (descending ? "/tarvik_bench_desc.hex" : "/tarvik_bench.hex");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  const std::string text = Text(lines);
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  return path;
}

void LoadFullFlash(benchmark::State& state) {
  const std::string path = WriteImage(state.range(0) != 0);
  for (auto _ : state) {
    StopFlag = false;
    DosTextFile file;
    file.OpenForReading(path);
    LoadHexFile(file);
    file.Close();
    if (StopFlag || ImageSize != 0x20000) state.SkipWithError("load failed");
    FreeBlockList(BlockList);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 0x20000);
  std::remove(path.c_str());
}
BENCHMARK(LoadFullFlash)->ArgName("descending")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
