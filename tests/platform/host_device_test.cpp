// The programs on a host serial device: tarvik-box serves the box on a
// pseudo-terminal, tarvik uses it through TARVIK_COM1=/dev/pts/N on the real
// clock, and the device's settings come back on every way out.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "tests/support/box_on_pty.h"
#include "tests/support/program_texts.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::ProgramResult;
using testing_support::ProgramRun;

using testing_support::BoxOnPty;
using testing_support::ExpectSameSettings;

TEST(HostDeviceTest, LinkTestThroughAPseudoTerminalAndTheSettingsComeBack) {
  BoxOnPty box("model=tarvik,chip=ATMEGA8");
  ASSERT_EQ(box.path().rfind("/dev/pts/", 0), 0u) << box.path();
  termios before = box.Settings();

  ProgramResult result =
      testing_support::RunProgram({"tarvik", {"rs232"}, {{"TARVIK_COM1", box.path()}}, ""});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find(", подключен к СОМ1.\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(" Готово.\n"), std::string::npos) << result.out;
  ExpectSameSettings(box.Settings(), before);
}

TEST(HostDeviceTest, ASignalEndsAWaitAtOnceAndPutsTheDeviceBack) {
  // The box never answers the link test, so tarvik waits for it.
  BoxOnPty box("model=tarvik,silent=2");
  termios before = box.Settings();
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(number);
    ProgramRun run{"tarvik", {"rs232"}, {{"TARVIK_COM1", box.path()}}, ""};
    run.signalNumber = number;
    // Found, then waiting for the reply to the link test.
    run.signalAfter = ", подключен к СОМ1.";
    run.signalDelayMs = 300;
    run.timeoutSeconds = 20;
    ProgramResult result = testing_support::RunProgram(run);
    EXPECT_EQ(result.exitCode, 128 + number) << result.out;
    EXPECT_NE(result.out.find(", подключен к СОМ1.\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Готово"), std::string::npos);
    EXPECT_EQ(result.out.find("Нет ответа"), std::string::npos);
    // The link test changes nothing: the line names only the signal.
    const std::map<int, std::string> names = {
        {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};
    EXPECT_EQ(result.err, "tarvik: stopped by " + names.at(number) + "\n");
    ExpectSameSettings(box.Settings(), before);
  }
}

TEST(HostDeviceTest, AFarEndThatGoesAwayEndsTheWaitAndTheLeaveCommandsAtOnce) {
  // The box never answers a read, so tarvik is waiting when the box goes.
  BoxOnPty box("model=tarvik,chip=ATMEGA8,silent=R");
  std::string dir = testing_support::MakeTempDir();
  auto run = std::async(std::launch::async, [&] {
    return testing_support::RunProgram({"tarvik",
                                        {"atmega8", "yes", "r", "f", dir + "/out.hex"},
                                        {{"TARVIK_COM1", box.path()}},
                                        ""});
  });
  // Detection waits a second on the real clock; then the read is under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  box.Vanish();
  auto gone = std::chrono::steady_clock::now();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - gone, std::chrono::seconds(2));
  ProgramResult result = run.get();
  EXPECT_EQ(result.exitCode, 64) << result.out;
  EXPECT_NE(result.out.find(" Ошибка при выполнении команды \"R\""), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(" Ошибка при выполнении команды \"L\""), std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("успешно"), std::string::npos) << result.out;
}

TEST(HostDeviceTest, ADeviceIsOpenedOnlyByTheDriverAndAFailedOpenIsSaidOnce) {
  // /dev/null is a device that opens but is no serial line.
  struct Case {
    std::vector<std::string> args;
    bool opens;
  };
  // COM1 alone, so that detection tries one port.
  const std::string readFile = testing_support::MakeTempDir() + "/out.hex";
  for (const Case& c : {Case{{"?"}, false}, Case{{"atmega8", "com1", "r", "f", readFile}, true}}) {
    SCOPED_TRACE(c.args.front());
    ProgramResult result =
        testing_support::RunProgram({"tarvik", c.args, {{"TARVIK_COM1", "/dev/null"}}, ""});
    // Then the search's report of the one port it tried.
    const std::string lines =
        "tarvik: /dev/null: Inappropriate ioctl for device\ntarvik: COM1 (/dev/null): unopenable\n";
    EXPECT_EQ(result.err, c.opens ? lines : "") << result.out;
    if (c.opens) {
      EXPECT_NE(result.out.find(program_texts::NoBoxFound), std::string::npos) << result.out;
    }
  }
}

TEST(HostDeviceTest, TheBoxsTraceIsWholeAfterASignal) {
  const std::string trace = testing_support::MakeTempDir() + "/wire.trace";
  ProgramRun run{
      "tarvik", {"rs232"}, {{"TARVIK_COM1", "emu:model=tarvik,silent=2,trace=" + trace}}, ""};
  run.signalNumber = SIGTERM;
  run.signalAfter = ", подключен к СОМ1.";
  run.signalDelayMs = 100;
  // Keys may still come: the wait lasts until the signal (with the input at
  // its end it would give up after 5 s, at once in virtual time).
  run.keepInputOpen = true;
  ProgramResult result = testing_support::RunProgram(run);
  EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.out;
  const std::string lines = testing_support::ReadFile(trace);
  // The identification's exchange, and the command left unanswered.
  EXPECT_NE(lines.find(" > 46 < "), std::string::npos) << lines;
  EXPECT_NE(lines.find(" > 32"), std::string::npos) << lines;
  EXPECT_EQ(lines.back(), '\n');
}

TEST(HostDeviceTest, AFailedFileOperationEndsTheRunWithItsErrorNumber) {
  // Reading into a file in a directory that does not exist: ENOENT (2).
  std::string dir = testing_support::MakeTempDir();
  ProgramResult result =
      testing_support::RunProgram({"tarvik",
                                   {"atmega8", "yes", "r", "e", dir + "/missing/out.hex"},
                                   {{"TARVIK_COM1", "emu:model=tarvik,chip=ATMEGA8"}},
                                   ""});
  EXPECT_EQ(result.exitCode, 2) << result.out;
  EXPECT_NE(result.out.find(" Ошибка выполнения 2: "), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("успешно"), std::string::npos);
}

}  // namespace

namespace {

using testing_support::BoxOnPty;
using testing_support::ExpectSameSettings;
using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::RunProgram;

const std::string kInUse = ": in use by another program\n";

// The search's report when COM1 is held and the other ports are none.
std::string SearchReportOfHeldCom1(const std::string& program, const std::string& path) {
  std::string lines = program + ": COM1 (" + path + "): held\n";
  for (int com = 2; com <= 4; ++com) {
    lines += program + ": COM" + std::to_string(com) + " (none): nothing attached\n";
  }
  return lines;
}

// Two runs on one port, overlapping: the first waits at its erase question
// with the port in hand when the second starts; the second is refused, and
// ends only after the first (its keys come then). A second run that had
// taken the first one's settings for the device's own would put those back
// last and leave the device raw.
TEST(HostDeviceTest, ASecondProgramOnAPortInUseIsRefusedAndTheFirstGoesOn) {
  BoxOnPty box("model=tarvik,chip=ATMEGA8");
  const termios before = box.Settings();
  const std::string dir = testing_support::MakeTempDir() + "/";
  testing_support::WriteFile(dir + "fw.hex", ":04000000DEADBEEFC4\r\n:00000001FF\r\n");
  // Bits that the firmware needs set are clear: its write test fails and the
  // run asks whether to erase.
  testing_support::WriteFile(dir + "other.hex", ":0400000012345678E8\r\n:00000001FF\r\n");
  const std::map<std::string, std::string> port = {{"TARVIK_COM1", box.path()}};
  ASSERT_EQ(
      RunProgram({"tarvik", {"atmega8", "yes", "w", "f", dir + "other.hex"}, port, ""}).exitCode,
      0);

  std::promise<void> secondSearched, firstEnded;
  std::future<ProgramResult> second;
  ProgramRun first{"tarvik", {"atmega8", "w", "f", dir + "fw.hex"}, port, ""};
  first.signalAfter = " Стирание... ( Y - да, любая клавиша - нет ). ";
  first.actionAfter = [&] {
    ProgramRun run{"tarvik", {"atmega8", "erase"}, port, ""};
    // Found or not, the search is over.
    run.signalAfter = " Программатор ";
    run.actionAfter = [&] {
      secondSearched.set_value();
      firstEnded.get_future().wait_for(std::chrono::seconds(15));
    };
    run.keysAfter = "nn";
    second = std::async(std::launch::async, [run] { return RunProgram(run); });
    secondSearched.get_future().wait_for(std::chrono::seconds(15));
  };
  first.keysAfter = "y";
  const ProgramResult firstResult = RunProgram(first);
  firstEnded.set_value();
  ASSERT_TRUE(second.valid());
  const ProgramResult secondResult = second.get();

  EXPECT_EQ(firstResult.exitCode, 0) << firstResult.out << firstResult.err;
  EXPECT_EQ(firstResult.err, "");
  EXPECT_NE(firstResult.out.find(program_texts::WriteDone), std::string::npos);
  EXPECT_EQ(secondResult.err,
            "tarvik: " + box.path() + kInUse + SearchReportOfHeldCom1("tarvik", box.path()));
  EXPECT_NE(secondResult.out.find(program_texts::NoBoxFound), std::string::npos)
      << secondResult.out;
  // The chip holds what the first run wrote.
  const ProgramResult verify =
      RunProgram({"tarvik", {"atmega8", "yes", "v", "f", dir + "fw.hex"}, port, ""});
  EXPECT_EQ(verify.exitCode, 0) << verify.out;
  EXPECT_NE(verify.out.find(program_texts::VerifyDone), std::string::npos);
  ExpectSameSettings(box.Settings(), before);
}

// Whether user may start the programs of this build with its data: a tree
// checked out in a private directory (mktemp -d) keeps everyone else out.
bool UserMayRunTheBuild(uid_t user) {
  const pid_t child = fork();
  if (child == 0) {
    const std::string program = testing_support::BuildDir() + "/tarvik";
    const std::string database = testing_support::DataDir() + "FEATURE.CFG";
    const bool may = setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0 &&
                     access(program.c_str(), X_OK) == 0 && access(database.c_str(), R_OK) == 0;
    _exit(may ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Another program has the device: a terminal program's lock, or only the
// tty's exclusive mode. The latter refuses the open itself (EBUSY) to anyone
// but root; root's run sees the mode and keeps off all the same.
TEST(HostDeviceTest, APortThatAnotherProgramHoldsIsOneWhereNoBoxAnswers) {
  const std::string trace = testing_support::MakeTempDir() + "/wire.trace";
  BoxOnPty box("model=tarvik,trace=" + trace);
  const termios before = box.Settings();
  enum class Hold { Lock, Exclusive, ExclusiveForAUser };
  std::vector<Hold> holds = {Hold::Lock, Hold::Exclusive};
  // As root, a run as nobody meets the refused open; otherwise every run does.
  constexpr uid_t kNobody = 65534;
  if (getuid() == 0 && UserMayRunTheBuild(kNobody)) holds.push_back(Hold::ExclusiveForAUser);
  for (const Hold hold : holds) {
    for (const char* program : {"tarvik", "veltar"}) {
      SCOPED_TRACE(std::string(program) + " " + std::to_string(static_cast<int>(hold)));
      int holder = open(box.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      ASSERT_GE(holder, 0);
      ASSERT_EQ(hold == Hold::Lock ? flock(holder, LOCK_EX | LOCK_NB) : ioctl(holder, TIOCEXCL), 0);
      const std::vector<std::string> args = program == std::string("tarvik")
                                                ? std::vector<std::string>{"rs232"}
                                                : std::vector<std::string>{"at17lv65", "r"};
      ProgramRun run{program, args, {{"TARVIK_COM1", box.path()}}, ""};
      struct stat device {};
      ASSERT_EQ(stat(box.path().c_str(), &device), 0);
      if (hold == Hold::ExclusiveForAUser) {
        run.user = kNobody;  // who may open the device but for its mode
        run.workDir = "/";
        chmod(box.path().c_str(), 0666);
      }
      const ProgramResult held = RunProgram(run);
      chmod(box.path().c_str(), device.st_mode & 07777);
      if (hold != Hold::Lock) ioctl(holder, TIOCNXCL);
      close(holder);
      EXPECT_EQ(held.err, program + (": " + box.path()) + kInUse +
                              SearchReportOfHeldCom1(program, box.path()));
      EXPECT_NE(held.out.find(program_texts::NoBoxFound), std::string::npos) << held.out;
      EXPECT_EQ(held.exitCode, 128) << held.out;
      ExpectSameSettings(box.Settings(), before);
    }
  }
  // Nothing reached the box; once the port is free again, the run finds it.
  EXPECT_EQ(testing_support::ReadFile(trace).find(" > "), std::string::npos);
  const ProgramResult freed = RunProgram({"tarvik", {"rs232"}, {{"TARVIK_COM1", box.path()}}, ""});
  EXPECT_EQ(freed.exitCode, 0) << freed.out << freed.err;
  EXPECT_EQ(freed.err, "");
}

// A run that ended without giving its port back (SIGKILL), or another program
// that left the tty's exclusive mode set, leaves tarvik-box's port free for
// the next run, as a real device is at its last close; a holder that is
// still there keeps it.
TEST(HostDeviceTest, APortWhoseHolderIsGoneIsFreeAgain) {
  BoxOnPty box("model=tarvik,chip=ATMEGA8");
  const std::string dir = testing_support::MakeTempDir() + "/";
  testing_support::WriteFile(dir + "fw.hex", ":04000000DEADBEEFC4\r\n:00000001FF\r\n");
  const std::map<std::string, std::string> port = {{"TARVIK_COM1", box.path()}};
  auto linkTestGoesThrough = [&] {
    const ProgramResult next = RunProgram({"tarvik", {"rs232"}, port, ""});
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_EQ(next.err, "");
  };
  struct Point {
    const char* program;
    std::vector<std::string> args;
    const char* after;  // the output at which it is killed
  };
  const Point points[] = {
      {"tarvik", {"atmega8", "yes", "v", "f", dir + "fw.hex"}, " Программатор "},
      {"tarvik", {"atmega8", "yes", "w", "f", dir + "fw.hex"}, " Запись FLASH-памяти!"},
      {"tarvik", {"atmega8", "r", "f", dir + "out.hex"}, " Нажмите клавишу!"},
      {"veltar", {"at17lv65", "r", dir + "out.hex"}, " Программатор "},
  };
  for (const Point& point : points) {
    SCOPED_TRACE(std::string(point.program) + " killed after" + point.after);
    ProgramRun run{point.program, point.args, port, ""};
    run.signalNumber = SIGKILL;
    run.signalAfter = point.after;
    run.keepInputOpen = true;  // the key wait stays a wait
    run.timeoutSeconds = 20;
    EXPECT_EQ(RunProgram(run).exitCode, 128 + SIGKILL);
    linkTestGoesThrough();
  }

  // Another program with only the exclusive mode: refused while it is
  // there, free once it has closed the device (the mode still set).
  const int holder = open(box.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
  const ProgramResult held = RunProgram({"tarvik", {"rs232"}, port, ""});
  EXPECT_EQ(held.exitCode, 128) << held.out;
  EXPECT_EQ(held.err,
            "tarvik: " + box.path() + kInUse + SearchReportOfHeldCom1("tarvik", box.path()));
  close(holder);
  linkTestGoesThrough();
  EXPECT_FALSE(box.Exclusive());
}

// The search gives a held port no probe and no wait: the box behind it on
// COM2 is found at once, not after COM1's silent second.
TEST(HostDeviceTest, TheSearchPassesAHeldPortAtNoCost) {
  const std::string dir = testing_support::MakeTempDir() + "/";
  BoxOnPty heldBox("model=tarvik,trace=" + dir + "held.trace");
  BoxOnPty box("model=tarvik");
  int holder = open(heldBox.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult run = RunProgram(
      {"tarvik", {"rs232"}, {{"TARVIK_COM1", heldBox.path()}, {"TARVIK_COM2", box.path()}}, ""});
  const auto took = std::chrono::steady_clock::now() - start;
  close(holder);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.err, "tarvik: " + heldBox.path() + kInUse);
  EXPECT_NE(run.out.find(", подключен к СОМ2."), std::string::npos) << run.out;
  EXPECT_LT(took, std::chrono::milliseconds(900));
  EXPECT_EQ(testing_support::ReadFile(dir + "held.trace").find(" > "), std::string::npos);
}

}  // namespace
