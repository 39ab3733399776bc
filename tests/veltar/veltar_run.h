// Runs of veltar and veltar-plain against the emulated box: a database of
// their own in the run's directory, the chip's state file, the wire trace.
// Every program test runs for both programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/hex_fixtures.h"
#include "tests/support/memory_run.h"
#include "tests/support/run_program.h"

namespace veltar_test {

using memory_run::Exchange;
using memory_run::HasLine;
using memory_run::Result;

// The shipped chips, with a family-2 memory that pages by 64 and entries the
// database check must refuse.
inline const std::string Database =
    "; configuration memories for the veltar tests\n"
    "DEVICE AT17LV65\n  device code: $C1\n  chip family: 1\n  memory bytes: 8192\n"
    "  page bytes: 64\n"
    "DEVICE AT17LV256\n  device code: $C3\n  chip family: 1\n  memory bytes: 32768\n"
    "  page bytes: 64\n"
    "DEVICE AT17LV512\n  device code: $C4\n  chip family: 2\n  memory bytes: 65536\n"
    "  page bytes: 64\n"
    "DEVICE AT17LV010\n  device code: $C5\n  chip family: 2\n  memory bytes: 131072\n"
    "  page bytes: 128\n"
    "DEVICE AT17LV002\n  device code: $C6\n  chip family: 3\n  memory bytes: 262144\n"
    "  page bytes: 128\n";

class VeltarRun {
 public:
  VeltarRun(const std::string& program, const std::string& chip, const std::string& boxOptions = "")
      : box_("model=tarvik,chip=" + chip + (boxOptions.empty() ? "" : "," + boxOptions), program) {
    testing_support::WriteFile(Path("FEATURE.CFG"), Database);
    testing_support::WriteFile(
        Path("VELTAR.HLP"), testing_support::ReadFile(testing_support::DataDir() + "VELTAR.HLP"));
  }

  std::string Path(const std::string& name) const { return box_.Path(name); }
  std::string StatePath() const { return box_.StatePath(); }
  void WriteHex(const std::string& name, const std::vector<std::string>& lines) const {
    box_.WriteHex(name, lines);
  }

  // args may use "{dir}" for the run's directory (with its slash).
  Result Run(std::vector<std::string> args, const std::string& keys = "",
             const std::string& extraOptions = "",
             std::map<std::string, std::string> env = {}) const {
    env["TARVIKDIR"] = box_.Dir() + "/";
    return box_.Run(InDir(std::move(args)), keys, env, extraOptions);
  }
  // The chip's memory as the box saved it.
  std::vector<uint8_t> Memory(std::size_t size) const {
    return memory_run::StateMemory(StatePath(), "memory", size);
  }
  void SetMemory(const std::string& chip, const std::map<uint32_t, std::vector<uint8_t>>& runs) {
    memory_run::WriteState(StatePath(), chip, {{"memory", runs}});
  }

 private:
  std::vector<std::string> InDir(std::vector<std::string> args) const {
    for (std::string& arg : args) {
      const std::size_t at = arg.find("{dir}");
      if (at != std::string::npos) arg.replace(at, 5, box_.Dir() + "/");
    }
    return args;
  }

  memory_run::BoxRun box_;
};

// The commands sent, as "G A6", "C 3F", "H".
inline std::vector<std::string> Sent(const Result& result) {
  return memory_run::Sent(result.wire);
}

// The commands from the first one equal to from, count of them.
inline std::vector<std::string> SentFrom(const Result& result, const std::string& from,
                                         std::size_t count) {
  const std::size_t at = memory_run::Find(result.wire, from);
  return memory_run::Sent(result.wire, at, at + count);
}

inline std::size_t CountSent(const Result& result, const std::string& command) {
  std::size_t count = 0;
  for (const Exchange& exchange : result.wire) count += exchange.sent == command ? 1 : 0;
  return count;
}

class Program : public testing::TestWithParam<const char*> {
 protected:
  VeltarRun Box(const std::string& chip, const std::string& options = "") const {
    return VeltarRun(GetParam(), chip, options);
  }
};

inline std::string ProgramName(const testing::TestParamInfo<const char*>& info) {
  return std::string(info.param) == "veltar" ? "veltar" : "veltar_plain";
}

#define VELTAR_BOTH_PROGRAMS(suite)                                                \
  INSTANTIATE_TEST_SUITE_P(Both, suite, testing::Values("veltar", "veltar-plain"), \
                           veltar_test::ProgramName)

}  // namespace veltar_test
