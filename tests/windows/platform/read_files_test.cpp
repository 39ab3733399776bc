// Read files on Windows: a read that fails on its device ends with that
// device's error, the one the console shows.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"

namespace {

TEST(WindowsReadFiles, AReadToAFullDeviceEndsWithTheErrorTheConsoleShows) {
  const testing_support::ProgramResult result =
      testing_support::RunProgram({"tarvik",
                                   {"atmega8", "yes", "r", "e", "Z:\\dev\\full"},
                                   {{"TARVIK_COM1", "emu:model=tarvik,chip=ATMEGA8"}},
                                   ""});
  EXPECT_EQ(result.exitCode, 28) << result.out << result.err;
  EXPECT_NE(result.out.find(" Ошибка выполнения 28: "), std::string::npos) << result.out;
  // One line: the error that ended the run, and no later one of the close.
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  EXPECT_NE(result.err.find("Z:\\dev\\full: "), std::string::npos) << result.err;
}

}  // namespace
