// tarvik-sim's command line: what it refuses, with which line and code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/sim_run.h"
#include "tests/support/run_program.h"

namespace {

TEST(SimCommandLine, RefusalsSayWhyAndEndWithTheirCode) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string line;  // a line of stderr
  };
  const std::string elf = sim_run::FirmwareElf().empty() ? "fw.elf" : sim_run::FirmwareElf();
  const Case cases[] = {
      {{}, 2, "tarvik-sim: give the firmware's ELF file and one option string"},
      {{elf, "model=avrisp"},
       2,
       "tarvik-sim: option 'model=avrisp': not an option of the simulated board: its firmware "
       "decides"},
      {{elf, "chip=ATMEGA9"}, 2, "tarvik-sim: option 'chip=ATMEGA9': unknown chip"},
      {{elf, "autoreset=x"},
       2,
       "tarvik-sim: option 'autoreset=x': the bootloader's wait in milliseconds, up to 10000"},
      {{"/nonexistent/fw.elf", "chip=ATMEGA8"},
       1,
       "tarvik-sim: cannot read the firmware /nonexistent/fw.elf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    testing_support::ProgramRun run;
    run.program = "tarvik-sim";
    run.args = c.args;
    const testing_support::ProgramResult result = testing_support::RunProgram(run);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_NE(result.err.find(c.line + "\n"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;  // no pseudo-terminal was offered
  }
}

}  // namespace
