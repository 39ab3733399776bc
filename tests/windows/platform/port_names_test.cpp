// How TARVIK_COMn names a Windows port.
#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace {

TEST(WindowsPortNames, APortThatDoesNotExistIsSaidAndLeftWithNothingAttached) {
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
    EXPECT_NE(result.err.find(std::string("TARVIK_COM1=") + name +
                              ": no such port; COM1 has nothing attached"),
              std::string::npos)
        << result.err;
  }
}

}  // namespace
