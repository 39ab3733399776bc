// A box that stops answering while nobody sits at the keyboard: when
// standard input has ended (the null device, a file, a closed pipe), a wait
// for the reply ends after 5 s without a byte exactly as ESC would have ended
// it then. A terminal and a pipe still open keep the waits as they are.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "tests/faults/fault_run.h"
#include "tests/support/box_on_pty.h"
#include "tests/support/run_program.h"
#include "tests/support/terminal_run.h"
#include "tests/support/wire_trace.h"

namespace {

using testing_support::ProgramResult;
using testing_support::ProgramRun;

struct Job {
  const char* name;
  const char* program;
  std::vector<std::string> args;  // "{dir}" for the run's directory
  const char* box;                // the emulated box, with the command it leaves unanswered
  const char* silentLetter;
  const char* under;  // printed before the box falls silent
};

const Job Jobs[] = {
    {"link test", "tarvik", {"RS232"}, "model=tarvik,silent=2", "2", ", подключен к СОМ1."},
    {"read",
     "tarvik",
     {"ATMEGA8", "R", "F", "YES", "{dir}out.hex"},
     "model=tarvik,chip=ATMEGA8,silent=R#5",
     "R",
     " Чтение FLASH-памяти кристалла..."},
    {"read",
     "veltar",
     {"AT17LV65", "R", "YES", "{dir}out.hex"},
     "model=tarvik,chip=AT17LV65,silent=R#1",
     "R",
     " Чтение"},
};

// The box's trace: when (in seconds of the run's clock) each command came.
std::vector<wire_trace::WireCommand> Arrivals(const std::string& trace) {
  std::vector<wire_trace::WireCommand> arrivals;
  for (const wire_trace::WireCommand& command : wire_trace::Read(trace)) {
    if (!command.sent.empty()) arrivals.push_back(command);
  }
  return arrivals;
}

ProgramRun RunOf(const Job& job, const std::string& dir) {
  ProgramRun run;
  run.program = job.program;
  for (const std::string& arg : job.args) run.args.push_back(fault_run::Expand(arg, dir));
  run.env["TARVIK_COM1"] = std::string("emu:") + job.box + ",trace=" + dir + "wire.trace";
  run.timeoutSeconds = 20;
  return run;
}

TEST(EndOfInput, ASilentBoxEndsTheWaitAfterFiveQuietSecondsAsEscWould) {
  struct Input {
    const char* name;
    std::string keys;
    bool nullDevice;
  };
  // A key that is not ESC is taken and dropped before the input ends.
  const Input inputs[] = {{"closed pipe", "", false}, {"null device", "", true}, {"x", "x", false}};
  for (const Job& job : Jobs) {
    SCOPED_TRACE(std::string(job.program) + " " + job.name);
    const std::string dir = testing_support::MakeTempDir() + "/";
    ProgramRun pressed = RunOf(job, dir);
    pressed.keys = "\x1b";
    const ProgramResult expected = testing_support::RunProgram(pressed);
    ASSERT_NE(expected.exitCode & 64, 0) << expected.out;
    ASSERT_TRUE(memory_run::HasLine(expected.out, fault_run::NoReply(job.silentLetter)))
        << expected.out;
    for (const Input& input : inputs) {
      SCOPED_TRACE(input.name);
      ProgramRun run = RunOf(job, dir);
      run.keys = input.keys;
      if (input.nullDevice) run.inputFile = "/dev/null";
      const auto start = std::chrono::steady_clock::now();
      const ProgramResult result = testing_support::RunProgram(run);
      // Virtual time: the five seconds pass without being slept.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
      EXPECT_EQ(result.exitCode, expected.exitCode) << result.out;
      EXPECT_EQ(result.out, expected.out);
      // The silent command, then whatever the ending sends, five seconds on.
      const std::vector<wire_trace::WireCommand> arrivals = Arrivals(dir + "wire.trace");
      std::size_t silent = 0;
      while (silent < arrivals.size() && arrivals[silent].note.rfind("silent", 0) != 0) ++silent;
      ASSERT_LT(silent, arrivals.size());
      if (silent + 1 < arrivals.size()) {
        const double quiet = arrivals[silent + 1].sentSeconds - arrivals[silent].sentSeconds;
        EXPECT_GE(quiet, 5.0) << "next command " << arrivals[silent + 1].sent.at(0);
        EXPECT_LT(quiet, 5.5) << "next command " << arrivals[silent + 1].sent.at(0);
      }
    }
  }
}

// Someone may still press ESC: the wait goes on until a signal ends it (a
// moment of real time is ages of virtual time).
TEST(EndOfInput, AtATerminalOrWithThePipeStillOpenTheWaitGoesOn) {
  const Job& job = Jobs[1];
  const std::string dir = testing_support::MakeTempDir() + "/";
  {
    SCOPED_TRACE("open pipe");
    ProgramRun run = RunOf(job, dir);
    run.keepInputOpen = true;
    run.signalNumber = SIGTERM;
    run.signalAfter = job.under;
    run.signalDelayMs = 300;
    const ProgramResult result = testing_support::RunProgram(run);
    EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.out;
    EXPECT_FALSE(memory_run::HasLine(result.out, fault_run::NoReply(job.silentLetter)));
  }
  {
    SCOPED_TRACE("terminal");
    testing_support::TerminalRun run;
    for (const std::string& arg : job.args) run.args.push_back(fault_run::Expand(arg, dir));
    run.env["TARVIK_COM1"] = std::string("emu:") + job.box;
    run.steps = {{job.under, "", SIGTERM, 300}};
    const testing_support::TerminalResult result = RunOnTerminal(job.program, run);
    EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.screen;
    EXPECT_EQ(result.screen.find(fault_run::NoReply(job.silentLetter)), std::string::npos);
  }
}

// On a host device the five seconds are real ones.
TEST(EndOfInput, ThroughAHostDeviceTheWaitEndsFiveRealSecondsAfterTheBoxFellSilent) {
  const Job& job = Jobs[1];
  const std::string dir = testing_support::MakeTempDir() + "/";
  testing_support::BoxOnPty box(job.box);
  const termios before = box.Settings();
  ProgramRun run = RunOf(job, dir);
  run.env["TARVIK_COM1"] = box.path();
  run.inputFile = "/dev/null";
  std::chrono::steady_clock::time_point underWay;
  run.signalAfter = job.under;
  run.actionAfter = [&] { underWay = std::chrono::steady_clock::now(); };
  const ProgramResult result = testing_support::RunProgram(run);
  const auto waited = std::chrono::steady_clock::now() - underWay;
  EXPECT_EQ(result.exitCode, 64) << result.out;
  EXPECT_TRUE(memory_run::HasLine(result.out, fault_run::NoReply(job.silentLetter))) << result.out;
  EXPECT_TRUE(memory_run::HasLine(result.out, fault_run::LinkSummary)) << result.out;
  // Four words are read before the silence, in well under a second.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::milliseconds(6500));
  testing_support::ExpectSameSettings(box.Settings(), before);
}

}  // namespace
