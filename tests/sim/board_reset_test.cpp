// A board that resets when its port is opened (DTR through a capacitor to
// RESET) spends the bootloader's wait deaf to the line. The programs open
// the port anew for each probe, so they never reach the firmware: the
// README has the user stop that reset, and with it stopped they do.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/sim/sim_run.h"
#include "tests/support/program_texts.h"

namespace {

using memory_run::HasLine;

TEST(BoardReset, TheProgramsFindTheBoxOnlyWithTheResetStopped) {
  REQUIRE_SIM_FIRMWARE();
  sim_run::SimRun resetting("chip=ATMEGA8,autoreset");
  const sim_run::Result lost = resetting.Run({"ATMEGA8", "YES"});
  EXPECT_TRUE(HasLine(lost.out, program_texts::NoBoxFound)) << lost.out;
  EXPECT_NE(lost.exitCode, 0);

  sim_run::SimRun stopped("chip=ATMEGA8");
  const sim_run::Result found = stopped.Run({"ATMEGA8", "YES"});
  EXPECT_EQ(found.exitCode, 0) << found.out;
  EXPECT_NE(found.out.find(" Программатор Тарвик , версия"), std::string::npos) << found.out;
}

TEST(BoardReset, AfterTheBootloadersWaitTheFirmwareAnswers) {
  REQUIRE_SIM_FIRMWARE();
  const std::string dir = testing_support::MakeTempDir();
  sim_run::SimBoard board("chip=ATMEGA8,autoreset=300", dir + "/board.err");
  // Setting the line resets the board: "S" at once lands in the bootloader's
  // wait and is lost; once the wait is over (however far a loaded machine
  // lets the board fall behind) the same line gets the box's name.
  const auto reset = std::chrono::steady_clock::now();
  EXPECT_EQ(sim_run::Exchange(board.Pty(), {"S"}), std::vector<std::string>{""});
  std::vector<std::string> later;
  for (int tries = 0; tries < 20 && (later.empty() || later[0].empty()); ++tries) {
    later = sim_run::Exchange(board.Pty(), {"S"});
  }
  EXPECT_GE(std::chrono::steady_clock::now() - reset, std::chrono::milliseconds(300));
  EXPECT_EQ(board.Stop(), 0);
  EXPECT_EQ(later, std::vector<std::string>{"92 A0 E0 A2 A8 AA 20"});  // "Тарвик " in CP866
}

}  // namespace
