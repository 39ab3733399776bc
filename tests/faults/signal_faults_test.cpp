// tarvik, veltar and veltar-plain ended in the middle of a job: by a signal,
// at a terminal, against the emulated box; and through tarvik-box on a
// pseudo-terminal by a signal or by the box going away (the far end closes,
// as an unplugged adapter).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/faults/fault_run.h"
#include "tests/support/box_on_pty.h"
#include "tests/support/hex_fixtures.h"
#include "tests/support/program_texts.h"
#include "tests/support/read_target.h"
#include "tests/support/terminal_run.h"

namespace {

using testing_support::BoxOnPty;

const std::string Firmware = hex_fixtures::Text(
    {hex_fixtures::Record(0, 0, hex_fixtures::Pattern(0, 16)),
     hex_fixtures::Record(0x10, 0, hex_fixtures::Pattern(0x10, 16)), ":00000001FF"});
const std::string Blank =
    hex_fixtures::Text({hex_fixtures::Record(0, 0, std::vector<uint8_t>(32, 0xFF)), ":00000001FF"});

void WriteImages(const std::string& dir) {
  testing_support::WriteFile(dir + "fw.hex", Firmware);
  testing_support::WriteFile(dir + "blank.hex", Blank);
}

struct Job {
  const char* name;
  const char* program;
  const char* chip;
  std::vector<std::string> args;  // "{dir}" is the run's directory
  std::string silent;             // the command the box leaves unanswered
  std::string under;              // printed when the job is under way
  std::string success;            // the job's own success line
  // The signals tried at a terminal.
  std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
};

const std::string VeltarWriteDone = program_texts::WriteDone;
const std::string VeltarVerifyDone = program_texts::VerifyDone;
const std::string VeltarReadDone = program_texts::ReadDone;

const Job Jobs[] = {
    {"write",
     "tarvik",
     "ATMEGA8",
     {"ATMEGA8", "W", "F", "YES", "{dir}fw.hex"},
     "c#5",
     " Запись FLASH-памяти!",
     program_texts::WriteDone},
    // The chip is blank, and so is the image it is compared with.
    {"verify",
     "tarvik",
     "ATMEGA8",
     {"ATMEGA8", "V", "F", "YES", "{dir}blank.hex"},
     "R#5",
     " Верификация FLASH-памяти.",
     program_texts::VerifyDone},
    {"read",
     "tarvik",
     "ATMEGA8",
     {"ATMEGA8", "R", "F", "YES", "{dir}out.hex"},
     "R#20",
     // The progress mark of byte 0x1E: the first two records are complete
     // when the box falls silent on word 20.
     " 0000001E",
     program_texts::ReadDone},
    // veltar's data bytes begin with "C" #3, after the two address bytes.
    {"write",
     "veltar",
     "AT17LV65",
     {"AT17LV65", "W", "YES", "{dir}fw.hex"},
     "C#5",
     " Запись памяти!",
     VeltarWriteDone},
    // Its image is the whole chip: the first read is the one left unanswered.
    {"verify",
     "veltar",
     "AT17LV65",
     {"AT17LV65", "V", "YES", "{dir}fw.hex"},
     "R#1",
     " Верификация...",
     VeltarVerifyDone},
    // Byte 39 lies in the third record; the mark of byte 0x1F comes before it.
    {"read",
     "veltar",
     "AT17LV65",
     {"AT17LV65", "R", "YES", "{dir}out.hex"},
     "R#40",
     " 0000001F",
     VeltarReadDone},
    {"write",
     "veltar-plain",
     "AT17LV65",
     {"AT17LV65", "W", "YES", "{dir}fw.hex"},
     "C#5",
     " Запись памяти!",
     VeltarWriteDone,
     {SIGINT, SIGQUIT}},
    {"verify",
     "veltar-plain",
     "AT17LV65",
     {"AT17LV65", "V", "YES", "{dir}fw.hex"},
     "R#1",
     " Верификация...",
     VeltarVerifyDone,
     {SIGTERM}},
    {"read",
     "veltar-plain",
     "AT17LV65",
     {"AT17LV65", "R", "YES", "{dir}out.hex"},
     "R#40",
     " 0000001F",
     VeltarReadDone,
     {SIGHUP}},
};

std::string BoxOptions(const Job& job) {
  return std::string("model=tarvik,chip=") + job.chip + ",silent=" + job.silent;
}

std::string NameOf(const Job& job) {
  return std::string(job.program) + " " + job.name;
}

bool IsRead(const Job& job) {
  return job.args[1] == "R";
}

std::vector<std::string> Expanded(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& arg : args) out.push_back(fault_run::Expand(arg, dir));
  return out;
}

std::string SignalName(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGALRM:
      return "SIGALRM";
    case SIGVTALRM:
      return "SIGVTALRM";
    case SIGPROF:
      return "SIGPROF";
    case SIGXCPU:
      return "SIGXCPU";
    case SIGPOLL:
      return "SIGPOLL";
    default:
      return "?";
  }
}

// The stderr line of a signal's end: the signal, and what the job leaves
// where it was writing (a read's target is named as it was given).
std::string StoppedLine(const Job& job, int number, const std::string& dir) {
  std::string line = std::string(job.program) + ": stopped by " + SignalName(number);
  if (job.args[1] == "W") line += "; the chip may be partly written";
  if (IsRead(job)) {
    line += "; " + dir + "out.hex" + (number % 2 == 1 ? " was not changed" : " was not created");
  }
  return line;
}

// A read that a signal or the box's silence stopped leaves its target as it
// was: an earlier read (written here for odd signal numbers) byte for byte,
// or no file at all.
std::optional<testing_support::ReadTarget> ReadTargetOf(const Job& job, const std::string& dir,
                                                        int signalNumber) {
  if (!IsRead(job)) return std::nullopt;
  if (signalNumber % 2 == 1) testing_support::WriteFile(dir + "out.hex", Firmware);
  return std::make_optional<testing_support::ReadTarget>(dir, "out.hex");
}

// The console line (a progress line) was ended before the stderr line, which
// is the last thing on the screen (colour sequences, which do not move the
// cursor, left out).
void ExpectStoppedLineLast(const std::string& screen, const std::string& line) {
  const std::string text = std::regex_replace(screen, std::regex("\x1b\\[[0-9;]*m"), "");
  const std::string stopped = "\n" + line + "\r\n";
  EXPECT_EQ(text.size() - text.rfind(stopped), stopped.size()) << screen;
}

void ExpectEndAtATerminal(const Job& job, int number) {
  SCOPED_TRACE(NameOf(job) + ", signal " + std::to_string(number));
  const std::string dir = testing_support::MakeTempDir() + "/";
  WriteImages(dir);
  testing_support::TerminalRun run;
  run.args = Expanded(job.args, dir);
  run.env["TARVIK_COM1"] = "emu:" + BoxOptions(job) + ",trace=" + dir + "wire.trace";
  // A write is given the time to reach the command the box leaves
  // unanswered: its chip is then partly written.
  run.steps = {{job.under, "", number, job.args[1] == "W" ? 300 : 0}};
  const auto target = ReadTargetOf(job, dir, number);
  const testing_support::TerminalResult result = RunOnTerminal(job.program, run);
  EXPECT_EQ(result.exitCode, 128 + number) << result.screen;
  EXPECT_EQ(result.stepsDone, 1u) << result.screen;
  EXPECT_EQ(result.screen.find(job.success), std::string::npos) << result.screen;
  ExpectStoppedLineLast(result.screen, StoppedLine(job, number, dir));
  // The terminal is back as the shell left it.
  EXPECT_EQ(result.after.c_lflag, result.before.c_lflag);
  EXPECT_EQ(result.after.c_iflag, result.before.c_iflag);
  // The run ended where it was: not even the end of programming mode
  // went to the box.
  const auto wire = memory_run::ReadTrace(dir + "wire.trace");
  ASSERT_FALSE(wire.empty());
  EXPECT_NE(wire.back().sent, "L");
  if (target) target->ExpectUnchanged();
}

TEST(SignalFaults, ASignalInTheMiddleOfAJobAtATerminal) {
  for (const Job& job : Jobs) {
    for (int number : job.signals) ExpectEndAtATerminal(job, number);
  }
}

// The other signals that would end a process on the spot end the run the
// same way: terminal, port and read file put back, the line, 128 + n.
TEST(SignalFaults, EverySignalThatWouldEndTheProcessEndsTheRunTheSameWay) {
  struct Case {
    int number;
    const Job& job;
  };
  const Case cases[] = {{SIGUSR1, Jobs[2]},   {SIGUSR2, Jobs[0]}, {SIGALRM, Jobs[5]},
                        {SIGVTALRM, Jobs[1]}, {SIGPROF, Jobs[8]}, {SIGXCPU, Jobs[3]},
                        {SIGPOLL, Jobs[2]}};
  for (const Case& c : cases) ExpectEndAtATerminal(c.job, c.number);
}

// A job that went through leaves nothing half done: a signal at the key wait
// that ends it names only itself, and the read file is the complete read.
TEST(SignalFaults, ASignalAtTheKeyWaitAfterAJobThatWentThrough) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* chip;
  };
  const Case cases[] = {
      {"tarvik", {"ATMEGA8", "W", "F", "{dir}fw.hex"}, "ATMEGA8"},
      {"tarvik", {"ATMEGA8", "R", "F", "{dir}out.hex"}, "ATMEGA8"},
      {"veltar", {"AT17LV65", "W", "{dir}fw.hex"}, "AT17LV65"},
      {"veltar-plain", {"AT17LV65", "R", "{dir}out.hex"}, "AT17LV65"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args[1]);
    const std::string dir = testing_support::MakeTempDir() + "/";
    WriteImages(dir);
    testing_support::TerminalRun run;
    run.args = Expanded(c.args, dir);
    run.env["TARVIK_COM1"] = std::string("emu:model=tarvik,chip=") + c.chip;
    run.steps = {{" Нажмите клавишу!", "", SIGINT}};
    const testing_support::TerminalResult result = RunOnTerminal(c.program, run);
    EXPECT_EQ(result.exitCode, 128 + SIGINT) << result.screen;
    ExpectStoppedLineLast(result.screen, std::string(c.program) + ": stopped by SIGINT");
    if (c.args[1] == "R") {
      const std::string file = testing_support::ReadFile(dir + "out.hex");
      EXPECT_EQ(file.size(), 8192u / 16 * 45 + 13);
      EXPECT_EQ(file.substr(file.size() - 13), ":00000001FF\r\n");
    }
  }
}

TEST(SignalFaults, ThroughAHostDeviceASignalEndsTheJobAndPutsTheDeviceBack) {
  struct Case {
    const Job* job;
    int signalNumber;
  };
  for (const Case& c : {Case{&Jobs[0], SIGINT}, Case{&Jobs[1], SIGHUP}, Case{&Jobs[2], SIGTERM},
                        Case{&Jobs[2], SIGQUIT}, Case{&Jobs[3], SIGTERM}, Case{&Jobs[5], SIGINT},
                        Case{&Jobs[7], SIGHUP}, Case{&Jobs[2], SIGUSR1}, Case{&Jobs[3], SIGALRM}}) {
    SCOPED_TRACE(NameOf(*c.job) + ", signal " + std::to_string(c.signalNumber));
    const std::string dir = testing_support::MakeTempDir() + "/";
    WriteImages(dir);
    BoxOnPty box(BoxOptions(*c.job));
    const termios before = box.Settings();
    testing_support::ProgramRun run{
        c.job->program, Expanded(c.job->args, dir), {{"TARVIK_COM1", box.path()}}, ""};
    run.signalNumber = c.signalNumber;
    run.signalAfter = c.job->under;
    run.signalDelayMs = 300;
    run.timeoutSeconds = 20;
    const auto target = ReadTargetOf(*c.job, dir, c.signalNumber);
    const testing_support::ProgramResult result = testing_support::RunProgram(run);
    EXPECT_EQ(result.exitCode, 128 + c.signalNumber) << result.out;
    EXPECT_EQ(result.out.find(c.job->success), std::string::npos) << result.out;
    EXPECT_EQ(result.out.back(), '\n') << result.out;
    EXPECT_EQ(result.err, StoppedLine(*c.job, c.signalNumber, dir) + "\n");
    if (target) target->ExpectUnchanged();
    testing_support::ExpectSameSettings(box.Settings(), before);
    EXPECT_FALSE(box.Exclusive());
  }
}

TEST(SignalFaults, ThroughAHostDeviceABoxThatGoesAwayEndsTheJobAtOnce) {
  // tarvik's and veltar's jobs; veltar-plain's exchange is veltar's.
  for (const Job& job : std::vector<Job>(std::begin(Jobs), std::begin(Jobs) + 6)) {
    SCOPED_TRACE(NameOf(job));
    const std::string dir = testing_support::MakeTempDir() + "/";
    WriteImages(dir);
    BoxOnPty box(BoxOptions(job));
    testing_support::ProgramRun run{
        job.program, Expanded(job.args, dir), {{"TARVIK_COM1", box.path()}}, ""};
    // The job is under way and soon waits for the reply that never comes.
    run.signalAfter = job.under;
    run.signalDelayMs = 300;
    std::chrono::steady_clock::time_point gone;
    run.actionAfter = [&] {
      box.Vanish();
      gone = std::chrono::steady_clock::now();
    };
    run.timeoutSeconds = 20;
    // The box goes away as no signal: an earlier read is there to keep.
    const auto target = ReadTargetOf(job, dir, 1);
    const testing_support::ProgramResult result = testing_support::RunProgram(run);
    EXPECT_LT(std::chrono::steady_clock::now() - gone, std::chrono::seconds(2));
    EXPECT_EQ(result.exitCode, 64) << result.out;
    const std::string letter = job.silent.substr(0, 1);
    EXPECT_TRUE(
        memory_run::HasLine(result.out, " Ошибка при выполнении команды \"" + letter + "\""))
        << result.out;
    EXPECT_EQ(result.out.find(job.success), std::string::npos) << result.out;
    if (target) target->ExpectUnchanged();
  }
}

}  // namespace
