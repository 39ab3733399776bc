// The kind of box named for a port (TARVIK_BOXn): what the search then
// sends there and at which rate, and the list of the ports' settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/hex_fixtures.h"
#include "tests/support/memory_run.h"
#include "tests/support/program_texts.h"
#include "tests/support/run_program.h"
#include "tests/support/sparse_hex.h"
#include "tests/tarvik/box_run.h"

namespace {

using tarvik_test::RunTarvik;
using tarvik_test::TarvikRun;

// What the box on COM1 heard, in order: the letter, and whether it was sent
// at the rate the box listens at.
std::vector<std::string> Heard(const tarvik_test::BoxOutcome& run) {
  std::vector<std::string> heard;
  for (const auto& command : run.wires.at(1)) {
    const bool dropped = command.note.rfind("dropped", 0) == 0;
    heard.push_back(wire_trace::CommandText(command.sent) + (dropped ? " unheard" : ""));
  }
  return heard;
}

// A box at 19200 that answers F with "?" and never identifies itself: every
// attempt of the search shows on its wire.
TEST(BoxKinds, EachKindSendsOnlyItsLettersAtItsRate) {
  struct Case {
    const char* kind;  // nullptr: unset
    std::vector<std::string> heard;
    std::string report;
  };
  const Case cases[] = {
      {nullptr,
       {"F unheard", "F", "S"},
       "115200 baud: F no reply; 19200 baud: F '?' (a command it does not know), S no reply"},
      {"own",
       {"F unheard", "F"},
       "115200 baud: F no reply; 19200 baud: F '?' (a command it does "
       "not know)"},
      {"standard", {"S"}, "19200 baud: S no reply"},
      {"STANDARD@19200", {"S"}, "19200 baud: S no reply"},
      {"standard@115200", {"S unheard"}, "115200 baud: S no reply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind ? c.kind : "unset");
    TarvikRun search;
    search.args = {"ATMEGA16", "YES"};
    search.boxes = {{1, "model=avrisp,silent=S"}};
    if (c.kind) search.env["TARVIK_BOX1"] = c.kind;
    const auto run = RunTarvik(search);
    EXPECT_EQ(run.exitCode, 128) << run.out;
    EXPECT_EQ(Heard(run), c.heard);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              "tarvik: COM1 (the emulated box): " + c.report);
  }
}

// The first pass at 115200 asks a standard box set to that rate with S (and
// the version query) in the place of F, port by port.
TEST(BoxKinds, AStandardBoxAt115200IsFoundInTheFirstPass) {
  TarvikRun search;
  search.args = {"ATMEGA16", "YES"};
  search.boxes = {{1, "model=tarvik,silent=F"}, {2, "model=avrisp,baud=115200,chip=ATMEGA16"}};
  search.env["TARVIK_BOX2"] = "standard@115200";
  const auto run = RunTarvik(search);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(" Программатор AVR ISP, версия , подключен к СОМ2.\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.Commands(1), (std::vector<std::string>{"F"}));
  EXPECT_EQ(run.Commands(2), (std::vector<std::string>{"S", "V", "T 74", "P", "s", "L"}));
  // The box at 115200 heard nothing at any other rate either.
  for (const auto& command : run.wires.at(2)) EXPECT_EQ(command.note, "");
}

// A standard box at 115200: found only when named, and then every job works.
TEST(BoxKinds, WriteVerifyAndReadThroughAStandardBoxAt115200) {
  memory_run::BoxRun box("model=avrisp,baud=115200,chip=ATMEGA8");
  const std::vector<uint8_t> image = hex_fixtures::Pattern(0, 200);
  box.WriteHex("fw.hex", hex_fixtures::Ended(hex_fixtures::DataRun(0, 200)));
  const memory_run::Result unnamed = box.Run({"ATMEGA8", "W", "F", "YES", box.Path("fw.hex")});
  EXPECT_EQ(unnamed.exitCode, 128) << unnamed.out;

  const std::map<std::string, std::string> named = {{"TARVIK_BOX1", "standard@115200"}};
  const memory_run::Result write =
      box.Run({"ATMEGA8", "W", "F", "YES", box.Path("fw.hex")}, "", named);
  EXPECT_EQ(write.exitCode, 0) << write.out << write.err;
  EXPECT_TRUE(memory_run::HasLine(write.out, program_texts::WriteDone)) << write.out;
  EXPECT_TRUE(memory_run::HasLine(write.out, program_texts::VerifyDone)) << write.out;
  EXPECT_EQ(memory_run::StateMemory(box.StatePath(), "flash", 200), image);
  EXPECT_EQ(memory_run::Count(write.wire, 'F'), 0u);

  const memory_run::Result verify =
      box.Run({"ATMEGA8", "V", "F", "YES", box.Path("fw.hex")}, "", named);
  EXPECT_EQ(verify.exitCode, 0) << verify.out;
  EXPECT_TRUE(memory_run::HasLine(verify.out, program_texts::VerifyDone)) << verify.out;

  const memory_run::Result read =
      box.Run({"ATMEGA8", "R", "F", "YES", box.Path("out.hex")}, "", named);
  EXPECT_EQ(read.exitCode, 0) << read.out;
  EXPECT_TRUE(memory_run::HasLine(read.out, program_texts::ReadDone)) << read.out;
  std::vector<uint8_t> readBack;
  ASSERT_TRUE(
      sparse_hex::ReadFileMemory(testing_support::ReadFile(box.Path("out.hex")), 8192, readBack));
  std::vector<uint8_t> chip(8192, 0xFF);
  std::copy(image.begin(), image.end(), chip.begin());
  EXPECT_EQ(readBack, chip);
}

// A setting that names no kind keeps the search off the port altogether.
TEST(BoxKinds, AnUnknownKindIsRefusedAndItsPortLeftAlone) {
  TarvikRun search;
  search.args = {"ATMEGA16", "YES"};
  search.boxes = {{1, "model=avrisp,chip=ATMEGA16"}};
  search.env = {{"TARVIK_BOX1", "standart"}, {"TARVIK_COM2", "none"}};
  const auto run = RunTarvik(search);
  EXPECT_EQ(run.exitCode, 128) << run.out;
  EXPECT_TRUE(run.wires.at(1).empty());
  EXPECT_EQ(run.err,
            "tarvik: TARVIK_BOX1='standart' is not a kind of box (own, standard or "
            "standard@115200): COM1 is not searched\n"
            "tarvik: COM1 (the emulated box): not searched (TARVIK_BOX1 is 'standart')\n"
            "tarvik: COM2 (none): nothing attached\n"
            "tarvik: COM3 (none): nothing attached\n"
            "tarvik: COM4 (none): nothing attached\n");
}

// veltar finds its box the same way.
TEST(BoxKinds, VeltarTakesTheSameSetting) {
  memory_run::BoxRun box("model=avrisp,chip=AT17LV65,hang=F", "veltar");
  const memory_run::Result hung = box.Run({"AT17LV65", "R", "YES", box.Path("out.hex")});
  EXPECT_EQ(hung.exitCode, 128) << hung.out;
  const memory_run::Result read =
      box.Run({"AT17LV65", "R", "YES", box.Path("out.hex")}, "", {{"TARVIK_BOX1", "standard"}});
  EXPECT_EQ(read.exitCode, 0) << read.out << read.err;
  EXPECT_EQ(memory_run::Count(read.wire, 'F'), 0u);
  EXPECT_EQ(memory_run::Sent(read.wire).front(), "S");
}

// A device every host has.
#ifdef _WIN32
const std::string AnExistingDevice = "NUL";
#else
const std::string AnExistingDevice = "/dev/null";
#endif

TEST(BoxKinds, ListPortsShowsEachPortsDeviceAndKind) {
  for (const char* program : {"tarvik", "veltar"}) {
    SCOPED_TRACE(program);
    testing_support::ProgramRun run;
    run.program = program;
    run.args = {"--list-ports"};
    run.env = {{"TARVIK_COM1", "emu:model=avrisp"},
               {"TARVIK_COM2", AnExistingDevice},
               {"TARVIK_COM3", "/nonexistent/tty-x"},
               {"TARVIK_BOX1", "standard"},
               {"TARVIK_BOX2", "own"},
               {"TARVIK_BOX3", "bogus"}};
    const testing_support::ProgramResult result = testing_support::RunProgram(run);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out,
              "COM1 emu:model=avrisp (the emulated box), box kind standard\n"
              "COM2 " +
                  AnExistingDevice +
                  " (exists), box kind own\n"
                  "COM3 /nonexistent/tty-x (no such device), box kind 'bogus' (not a kind: own, "
                  "standard or standard@115200; the port is not searched)\n"
                  "COM4 none (nothing attached), box kind not set (the whole search)\n");
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
