// How TARVIK_COMn names a Windows port.
#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace {

TEST(WindowsPortNames, APortThatDoesNotExistIsSaidOnceAndLeftWithNothingAttached) {
  for (const char* name : {"COM57", "\\\\.\\COM57"}) {
    SCOPED_TRACE(name);
    testing_support::ProgramResult result = testing_support::RunProgram(
        {"tarvik",
         {"rs232"},
         {{"TARVIK_COM1", name}, {"TARVIK_COM2", "emu:model=tarvik,chip=ATMEGA8"}},
         ""});
    // Nothing answers on COM1, so the box is found on COM2, on virtual time.
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_NE(result.out.find(", подключен к СОМ2.\n"), std::string::npos) << result.out;
    // One line, in the form of Linux's: "tarvik: PATH: reason".
    const std::string start = std::string("tarvik: ") + name + ": ";
    EXPECT_EQ(result.err.rfind(start, 0), 0u) << result.err;
    EXPECT_GT(result.err.size(), start.size() + 1) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  }
}

TEST(WindowsPortNames, AHelpRunOpensNoPort) {
  testing_support::ProgramResult result =
      testing_support::RunProgram({"tarvik", {}, {{"TARVIK_COM1", "COM57"}}, "\x1b"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("ESC - выход"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "");
}

}  // namespace
