// What the exchange benchmarks of both programs share: a quiet console and
// the report of wire time against the program's own time per exchange.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "platform/console.h"

namespace bench_support {

// The console's progress line would drown the report: it goes to /dev/null
// while the loops run.
class QuietConsole {
 public:
  QuietConsole() : saved_(dup(STDOUT_FILENO)) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietConsole() {
    platform::FlushConsole();
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;

 private:
  int saved_;
};

inline void Report(benchmark::State& state, uint64_t virtualUs, uint64_t exchanges,
                   uint64_t wireBytes) {
  state.counters["exchanges"] = static_cast<double>(exchanges);
  state.counters["wire_us_per_exchange"] = static_cast<double>(virtualUs) / exchanges;
  state.counters["wire_bytes"] = static_cast<double>(wireBytes);
  state.counters["virtual_s"] = static_cast<double>(virtualUs) / 1e6;
  state.counters["own_time_per_exchange"] = benchmark::Counter(
      static_cast<double>(exchanges) * state.iterations(),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

}  // namespace bench_support
