// What goes wrong at the chip, on the simulated board: a chip that does not
// answer the programming enable, one that stays busy, a RESET line held,
// ESC in the middle of a page. Each must end as with the emulated box (or
// as its nearest fault) and leave the board able to go on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/sim/sim_run.h"
#include "tests/support/box_on_pty.h"
#include "tests/support/hex_fixtures.h"
#include "tests/support/memory_run.h"
#include "tests/support/program_texts.h"

namespace {

using memory_run::HasLine;
using testing_support::ReadFile;

const std::string kSpienUnprogrammed = "tarvik-box state 1\nchip ATMEGA8\nfuses E1 F9\n";

// The two runs end alike: exit code and console text.
void ExpectSameEnd(const memory_run::Result& sim, const memory_run::Result& emu) {
  EXPECT_EQ(sim.exitCode, emu.exitCode) << sim.out;
  EXPECT_EQ(memory_run::Lines(sim.out), memory_run::Lines(emu.out));
}

TEST(SimulatedBoxFaults, ChipThatDoesNotAnswerTheProgrammingEnable) {
  REQUIRE_SIM_FIRMWARE();
  // SPIEN unprogrammed: the serial interface is shut.
  sim_run::SimRun sim("chip=ATMEGA8");
  memory_run::BoxRun emu("model=tarvik,chip=ATMEGA8");
  for (const std::string& path : {sim.StatePath(), emu.StatePath()}) {
    testing_support::WriteFile(path, kSpienUnprogrammed);
  }
  const sim_run::Result refused = sim.Run({"ATMEGA8", "YES"});
  ExpectSameEnd(refused, emu.Run({"ATMEGA8", "YES"}));
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_EQ(ReadFile(sim.StatePath()), ReadFile(emu.StatePath()));
}

TEST(SimulatedBoxFaults, ResetHeldAtTheRunningLevel) {
  REQUIRE_SIM_FIRMWARE();
  // The chip never sees its programming level: to the programs it is a chip
  // that does not answer.
  sim_run::SimRun sim("chip=ATMEGA8,resetheld");
  memory_run::BoxRun emu("model=tarvik,chip=ATMEGA8");
  testing_support::WriteFile(emu.StatePath(), kSpienUnprogrammed);
  const auto started = std::chrono::steady_clock::now();
  const sim_run::Result held = sim.Run({"ATMEGA8", "YES"});
  ExpectSameEnd(held, emu.Run({"ATMEGA8", "YES"}));
  // The firmware's 32 tries end: well within the run's limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(ReadFile(sim.StatePath()).find("flash"), std::string::npos);
}

TEST(SimulatedBoxFaults, ChipThatStaysBusyAfterItsFirstWrite) {
  REQUIRE_SIM_FIRMWARE();
  sim_run::SimRun sim("chip=ATMEGA8,busy");
  // The nearest on the emulated box: the EEPROM write refused.
  memory_run::BoxRun emu("model=tarvik,chip=ATMEGA8");
  const std::vector<std::string> image = hex_fixtures::Ended(hex_fixtures::DataRun(0, 8));
  testing_support::WriteFile(sim.Path("EE.HEX"), hex_fixtures::Text(image));
  emu.WriteHex("EE.HEX", image);
  const auto started = std::chrono::steady_clock::now();
  const sim_run::Result busy = sim.Run({"ATMEGA8", "W", "E", "YES", sim.Path("EE.HEX")});
  const memory_run::Result refused =
      emu.Run({"ATMEGA8", "W", "E", "YES", emu.Path("EE.HEX")}, "", {}, "reply=D:1B");
  ExpectSameEnd(busy, refused);
  EXPECT_TRUE(HasLine(busy.out, program_texts::ChipSummary)) << busy.out;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // The first byte reached its cell; nothing sent after it was taken.
  const std::vector<uint8_t> eeprom = memory_run::StateMemory(sim.StatePath(), "eeprom", 8);
  EXPECT_EQ(eeprom[0], hex_fixtures::PatternByte(0));
  EXPECT_EQ(std::vector<uint8_t>(eeprom.begin() + 1, eeprom.end()), std::vector<uint8_t>(7, 0xFF));
}

TEST(SimulatedBoxFaults, EscInTheMiddleOfAPage) {
  REQUIRE_SIM_FIRMWARE();
  // Half a page loaded, ESC, the rest of the page, the page write, and the
  // words read back: ESC resynchronises and is not answered, the page buffer
  // keeps what it had, as on the emulated box.
  const std::vector<std::string> steps = {"T\x23",
                                          "P",
                                          std::string("A\x00\x00", 3),
                                          "c\x11",
                                          "C\x22",
                                          "c\x33",
                                          "\x1B",
                                          "C\x44",
                                          std::string("A\x00\x00", 3),
                                          "m",
                                          std::string("A\x00\x00", 3),
                                          "R",
                                          "R",
                                          "L"};
  const std::string dir = testing_support::MakeTempDir();
  std::vector<std::string> emulated;
  {
    testing_support::BoxOnPty box("model=tarvik,chip=ATMEGA8,state=" + dir + "/emu.state");
    emulated = sim_run::Exchange(box.path(), steps);
  }
  std::vector<std::string> simulated;
  {
    sim_run::SimBoard board("chip=ATMEGA8,state=" + dir + "/sim.state", dir + "/board.err");
    simulated = sim_run::Exchange(board.Pty(), steps);
    EXPECT_EQ(board.Stop(), 0);
  }
  EXPECT_EQ(simulated, emulated);
  EXPECT_EQ(emulated[11], "22 11");  // the first word, as loaded before ESC
  EXPECT_EQ(ReadFile(dir + "/sim.state"), ReadFile(dir + "/emu.state"));
}

}  // namespace
