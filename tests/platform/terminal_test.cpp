// The keyboard and screen on a real terminal (a pseudo-terminal): one key per
// key press, raw mode while the program runs, colours only where they belong,
// nothing erased, and nothing typed left over for the shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

struct Step {
  std::string waitFor;   // text on the screen, after what the previous step saw
  std::string keys;      // then typed in one go
  int signalNumber = 0;  // or this signal sent
};

struct TerminalRun {
  std::vector<std::string> args;
  // Over TERM=xterm-256color, TARVIKDIR at the build's data, every port "none".
  // "<unset>" removes a variable.
  std::map<std::string, std::string> env;
  std::string typedBeforeStart;  // already waiting on the terminal at the start
  std::vector<Step> steps;
};

struct TerminalResult {
  std::string screen;  // all the program wrote, as the terminal got it
  int exitCode = -1;
  std::size_t stepsDone = 0;
  std::string leftOver;  // input still there for the next reader (the shell)
  termios before{};
  termios during{};  // at the first step
  termios after{};
};

char** Environment(const std::map<std::string, std::string>& extra,
                   std::vector<std::string>& storage) {
  std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                            {"TERM", "xterm-256color"},
                                            {"TARVIKDIR", testing_support::DataDir()}};
  for (int n = 1; n <= 4; ++n) env["TARVIK_COM" + std::to_string(n)] = "none";
  for (const auto& [name, value] : extra) env[name] = value;
  for (const auto& [name, value] : env) {
    if (value != "<unset>") storage.push_back(name + "=" + value);
  }
  static std::vector<char*> pointers;
  pointers.clear();
  for (std::string& entry : storage) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  return pointers.data();
}

std::string ReadAvailable(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0) break;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

TerminalResult RunOnTerminal(const std::string& program, const TerminalRun& run) {
  TerminalResult result;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
  tcgetattr(slave, &result.before);
  if (!run.typedBeforeStart.empty() &&
      write(master, run.typedBeforeStart.data(), run.typedBeforeStart.size()) < 0) {
    return result;
  }
  std::vector<std::string> envStorage;
  char** envp = Environment(run.env, envStorage);
  std::string path = testing_support::BuildDir() + "/" + program;
  std::vector<std::string> args = run.args;
  std::vector<char*> argv{path.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t child = fork();
  if (child == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
    closefrom(3);  // the terminal's other end and the test's own descriptors
    execve(path.c_str(), argv.data(), envp);
    _exit(127);
  }
  // The test keeps its end of the slave open: the terminal outlives the
  // program, as a shell's does, and what is left in it can be read.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::size_t seen = 0;
  int status = 0;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 10) > 0) result.screen += ReadAvailable(master);
    if (result.stepsDone < run.steps.size()) {
      const Step& step = run.steps[result.stepsDone];
      std::size_t at = result.screen.find(step.waitFor, seen);
      if (at != std::string::npos) {
        seen = at + step.waitFor.size();
        if (result.stepsDone == 0) tcgetattr(slave, &result.during);
        if (step.signalNumber != 0) kill(child, step.signalNumber);
        if (!step.keys.empty() && write(master, step.keys.data(), step.keys.size()) < 0) break;
        ++result.stepsDone;
      }
    }
    ended = waitpid(child, &status, WNOHANG) == child;
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  result.screen += ReadAvailable(master);
  if (ended && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  tcgetattr(slave, &result.after);
  // What a shell would read next: take the terminal out of line mode first.
  termios raw = result.after;
  raw.c_lflag &= static_cast<tcflag_t>(~ICANON);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(slave, TCSANOW, &raw);
  result.leftOver = ReadAvailable(slave);
  close(slave);
  close(master);
  return result;
}

// Escape sequences other than colours (SGR): erasing, cursor moves, resets.
std::vector<std::string> NonColourSequences(const std::string& screen) {
  std::vector<std::string> found;
  for (std::size_t at = screen.find('\x1b'); at != std::string::npos;
       at = screen.find('\x1b', at + 1)) {
    std::size_t end = at + 1;
    if (end < screen.size() && screen[end] == '[') {
      ++end;
      while (end < screen.size() && (screen[end] < 0x40 || screen[end] > 0x7E)) ++end;
    }
    std::string sequence = screen.substr(at, end + 1 - at);
    if (sequence.size() < 3 || sequence.back() != 'm') found.push_back(sequence);
  }
  return found;
}

const std::string kPagerPrompt = "( ESC - выход ).";
const std::string kYesNo = "( Y - да, любая клавиша - нет ). ";
const std::string kPressAKey = " Нажмите клавишу!";

// An emulated box with an ATmega8: the erase prompt and a whole write.
std::map<std::string, std::string> WithBox() {
  return {{"TARVIK_COM1", "emu:chip=ATMEGA8"}};
}

TEST(TerminalTest, RawKeysWhileRunningAndTheTerminalBackAfterwards) {
  for (int signalNumber : {0, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    TerminalRun run;
    run.steps = {{kPagerPrompt, signalNumber == 0 ? "\x1b" : "", signalNumber}};
    TerminalResult result = RunOnTerminal("tarvik", run);
    EXPECT_EQ(result.exitCode, signalNumber == 0 ? 0 : 128 + signalNumber) << result.screen;
    EXPECT_EQ(result.stepsDone, 1u);
    EXPECT_FALSE(result.during.c_lflag & ICANON);
    EXPECT_FALSE(result.during.c_lflag & ECHO);
    EXPECT_EQ(result.after.c_lflag, result.before.c_lflag);
    EXPECT_EQ(result.after.c_iflag, result.before.c_iflag);
    if (signalNumber == 0) {
      EXPECT_NE(result.screen.find(" Конец!"), std::string::npos);
    }
  }
}

TEST(TerminalTest, EveryKeyPressTurnsOnePageAndALoneEscEnds) {
  std::string dir = testing_support::MakeTempDir() + "/";
  std::string pages;
  for (const char* page : {"page one", "page two", "page three", "page four", "page five"}) {
    pages += std::string(page) + "\r\n\xFF\r\n";
  }
  testing_support::WriteFile(dir + "TARVIK.HLP", pages);
  TerminalRun run;
  run.env = {{"TARVIKDIR", dir}};
  run.steps = {{kPagerPrompt, "\x1b[B"},     // cursor down
               {"page one", "ж"},            // a letter of two bytes
               {"page two", "\x1bOP"},       // F1
               {"page three", "\x1b[1;5A"},  // Ctrl+cursor up
               {"page four", "\x1b"}};       // ESC alone
  TerminalResult result = RunOnTerminal("tarvik", run);
  EXPECT_EQ(result.exitCode, 0) << result.screen;
  EXPECT_EQ(result.stepsDone, run.steps.size()) << result.screen;
  EXPECT_EQ(result.screen.find("page five"), std::string::npos) << result.screen;
  EXPECT_NE(result.screen.find("page four\r\n\r\n\r Конец!"), std::string::npos) << result.screen;
  EXPECT_EQ(result.leftOver, "");
}

TEST(TerminalTest, AYesNoPromptTakesOneKeyPerKeyPress) {
  struct Case {
    const char* what;
    std::string key;
    std::string echo;  // what follows the prompt on its line
    bool yes;
  };
  for (const Case& c : {
           Case{"cursor up", "\x1b[A", "", false},
           Case{"cursor up, application mode", "\x1bOA", "", false},
           Case{"F1", "\x1bOP", "", false},
           Case{"Insert", "\x1b[2~", "", false},
           Case{"F5 on the Linux console", "\x1b[[E", "", false},
           Case{"Ctrl+cursor up", "\x1b[1;5A", "", false},
           Case{"Alt+Y", "\x1bY", "", false},
           Case{"a Cyrillic letter", "Д", "Д", false},
           Case{"a letter CP866 lacks", "€", "?", false},
           Case{"ESC alone", "\x1b", "␛", false},
           Case{"y", "y", "y", true},
           Case{"Y", "Y", "Y", true},
       }) {
    SCOPED_TRACE(c.what);
    TerminalRun run;
    run.args = {"atmega8", "erase"};
    run.env = WithBox();
    run.steps = {{kYesNo, c.key}, {kPressAKey, "x"}};
    TerminalResult result = RunOnTerminal("tarvik", run);
    EXPECT_EQ(result.exitCode, 0) << result.screen;
    EXPECT_EQ(result.stepsDone, 2u) << result.screen;
    EXPECT_NE(result.screen.find(kYesNo + c.echo + "\r\n"), std::string::npos) << result.screen;
    EXPECT_EQ(result.screen.find(" Завершено.") != std::string::npos, c.yes) << result.screen;
    EXPECT_EQ(result.leftOver, "");
  }
}

TEST(TerminalTest, KeysTypedButNotTakenNeverReachTheShell) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string silentPort = ttyname(slave);
  struct Case {
    const char* what;
    TerminalRun run;
    int exitCode;
  };
  for (const Case& c : {
           // Ends at once, reading no key.
           Case{"normal end",
                {{"nosuchchip"}, {}, "ls\n\x1b[B", {{" Нет такого кристалла", ""}}},
                -1},
           // Detection waits a second on a port where nothing answers.
           Case{"signal",
                {{"atmega8", "COM1"},
                 {{"TARVIK_COM1", silentPort}},
                 "ls\n\x1b[B",
                 {{" ESC - прерывание работы.", "", SIGTERM}}},
                128 + SIGTERM},
       }) {
    SCOPED_TRACE(c.what);
    TerminalResult result = RunOnTerminal("tarvik", c.run);
    EXPECT_EQ(result.stepsDone, 1u) << result.screen;
    if (c.exitCode >= 0) {
      EXPECT_EQ(result.exitCode, c.exitCode) << result.screen;
    }
    EXPECT_EQ(result.leftOver, "");
    EXPECT_EQ(result.after.c_lflag, result.before.c_lflag);
  }
  close(slave);
  close(master);
}

TEST(TerminalTest, ColoursOnlyOnATerminalThatWantsThemAndNothingErased) {
  const std::vector<std::string> args = {
      "atmega8", "yes", "w", "f", testing_support::SourceDir() + "/data/examples/atmega8-demo.hex"};
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    bool colours;
  };
  for (const Case& c : {
           Case{"a terminal", {}, true},
           Case{"NO_COLOR empty", {{"NO_COLOR", ""}}, true},
           Case{"NO_COLOR set", {{"NO_COLOR", "1"}}, false},
           Case{"TERM=dumb", {{"TERM", "dumb"}}, false},
       }) {
    SCOPED_TRACE(c.what);
    TerminalRun run;
    run.args = args;
    run.env = WithBox();
    run.env.insert(c.env.begin(), c.env.end());
    TerminalResult result = RunOnTerminal("tarvik", run);
    EXPECT_EQ(result.exitCode, 0) << result.screen;
    // The run starts where the user's screen left off.
    std::size_t banner = result.screen.find(" Управляющая программа");
    ASSERT_NE(banner, std::string::npos) << result.screen;
    EXPECT_EQ(result.screen.substr(0, banner), c.colours ? "\x1b[39m" : "");
    EXPECT_EQ(NonColourSequences(result.screen), std::vector<std::string>{});
    if (c.colours) {
      // Success lines bright green; the terminal is left in its own colour.
      EXPECT_NE(result.screen.find("\x1b[92m"), std::string::npos) << result.screen;
      EXPECT_EQ(result.screen.find("\x1b[97m"), std::string::npos);
      EXPECT_EQ(result.screen.substr(result.screen.rfind("\x1b[")), "\x1b[39m");
    } else {
      EXPECT_EQ(result.screen.find('\x1b'), std::string::npos) << result.screen;
    }
  }
  testing_support::ProgramResult piped =
      testing_support::RunProgram({"tarvik", args, WithBox(), ""});
  EXPECT_EQ(piped.exitCode, 0) << piped.out;
  EXPECT_NE(piped.out.find(" Управляющая программа"), std::string::npos);
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos) << piped.out;
}

}  // namespace
