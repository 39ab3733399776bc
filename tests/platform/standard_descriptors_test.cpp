// A program started with standard input, output or error closed (a script's
// <&-, a daemon's closed descriptors) runs as with /dev/null there: nothing of
// its own takes those numbers, so it neither hangs on its own pipe nor reads
// its own text as keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testing_support::ProgramResult;
using testing_support::ProgramRun;

TEST(StandardDescriptorsTest, ClosedOnesActAsTheNullDevice) {
  const std::string dir = testing_support::MakeTempDir();
  const std::string hex = dir + "/in.hex";
  testing_support::WriteFile(hex, ":04000000DEADBEEFC4\r\n:00000001FF\r\n");
  // Each waits for a key or a prompt's answer, which the end of input gives.
  const std::vector<ProgramRun> runs = {
      {"tarvik", {"atmega8", "erase"}, {{"TARVIK_COM1", "emu:chip=ATMEGA8"}}, ""},
      {"tarvik", {"atmega8", "w", "f", hex}, {{"TARVIK_COM1", "emu:chip=ATMEGA8"}}, ""},
      {"tarvik", {}, {}, ""},
      {"veltar", {}, {}, ""},
  };
  for (const ProgramRun& plain : runs) {
    SCOPED_TRACE(plain.program + (plain.args.empty() ? "" : " " + plain.args.front()));
    ProgramRun reference = plain;
    reference.timeoutSeconds = 20;
    const ProgramResult expected = testing_support::RunProgram(reference);
    ASSERT_NE(expected.exitCode, -1) << expected.out;
    ASSERT_FALSE(expected.out.empty());
    for (const std::vector<int>& closed :
         std::vector<std::vector<int>>{{0}, {1}, {2}, {0, 1}, {0, 1, 2}}) {
      SCOPED_TRACE(::testing::PrintToString(closed));
      ProgramRun run = reference;
      run.closedDescriptors = closed;
      const ProgramResult result = testing_support::RunProgram(run);
      auto isClosed = [&](int fd) {
        return std::find(closed.begin(), closed.end(), fd) != closed.end();
      };
      EXPECT_EQ(result.exitCode, expected.exitCode) << result.out;
      if (!isClosed(1)) {
        EXPECT_EQ(result.out, expected.out);
      }
      if (!isClosed(2)) {
        EXPECT_EQ(result.err, expected.err);
      }
    }
  }
}

}  // namespace
