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
#include "tests/support/terminal_run.h"

namespace {

using testing_support::RunOnTerminal;
using testing_support::Step;
using testing_support::TerminalResult;
using testing_support::TerminalRun;

// Escape sequences other than colours (SGR): erasing, cursor moves, resets.
std::vector<std::string> NonColourSequences(const std::string& screen) {
  // Looks at each ESC in turn and cuts out the sequence it starts. An empty result means that
  // colours were the only sequences on the screen.
  std::vector<std::string> found;
  for (std::size_t at = screen.find('\x1b'); at != std::string::npos;
       at = screen.find('\x1b', at + 1)) {
    std::size_t end = at + 1;
    if (end < screen.size() && screen[end] == '[') {
      // Steps past the bracket, which itself lies between 0x40 and 0x7E and would otherwise be
      // taken for the final byte. For ESC [ 3 9 m the scan then stops at m, giving a sequence of
      // five characters.
      ++end;
      while (end < screen.size() && (screen[end] < 0x40 || screen[end] > 0x7E)) ++end;
    }
    std::string sequence = screen.substr(at, end + 1 - at);
    // The size test catches a lone ESC and ESC with a single character, so ESC m without a bracket
    // is not mistaken for a colour.
    if (sequence.size() < 3 || sequence.back() != 'm') found.push_back(sequence);
  }
  return found;
}

const std::string kPagerPrompt = "( ESC - выход ).";
// The trailing space is part of the prompt: the echo of the key is compared right after it.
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
    // Without a signal the step sends ESC and the run ends with 0; with SIGINT it sends no key and
    // the exit code must be 128 + 2 = 130.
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
    // A line holding the single byte 0xFF closes each page of the help text.
    pages += std::string(page) + "\r\n\xFF\r\n";
  }
  testing_support::WriteFile(dir + "TARVIK.HLP", pages);
  TerminalRun run;
  run.env = {{"TARVIKDIR", dir}};
  // Each entry is the text to wait for and the one key press sent then. Most keys are several
  // bytes long, so a program that took each byte as a key would turn too many pages.
  run.steps = {{kPagerPrompt, "\x1b[B"},     // cursor down
               {"page one", "ж"},            // a letter of two bytes
               {"page two", "\x1bOP"},       // F1
               {"page three", "\x1b[1;5A"},  // Ctrl+cursor up
               {"page four", "\x1b"}};       // ESC alone
  TerminalResult result = RunOnTerminal("tarvik", run);
  EXPECT_EQ(result.exitCode, 0) << result.screen;
  EXPECT_EQ(result.stepsDone, run.steps.size()) << result.screen;
  // Four keys lead from the prompt to page four, where ESC ends the run, so page five must never
  // be shown.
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
  // Only y and Y mean yes. Alt+Y arrives as ESC followed by Y and must still count as one key that
  // means no, with nothing echoed. A letter that CP866 lacks is echoed as a question mark.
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
    // The first step answers the question with the key under test; the second gives the closing
    // prompt a key of its own.
    run.steps = {{kYesNo, c.key}, {kPressAKey, "x"}};
    TerminalResult result = RunOnTerminal("tarvik", run);
    EXPECT_EQ(result.exitCode, 0) << result.screen;
    EXPECT_EQ(result.stepsDone, 2u) << result.screen;
    // Joining prompt, echo and line end checks that nothing else was echoed, such as the tail of
    // an escape sequence.
    EXPECT_NE(result.screen.find(kYesNo + c.echo + "\r\n"), std::string::npos) << result.screen;
    EXPECT_EQ(result.screen.find(" Завершено.") != std::string::npos, c.yes) << result.screen;
    EXPECT_EQ(result.leftOver, "");
  }
}

TEST(TerminalTest, KeysTypedButNotTakenNeverReachTheShell) {
  int master = -1, slave = -1;
  // Nothing writes to the master, so a program that uses the slave as its port gets no answer.
  // Both ends stay open until the loop is done.
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string silentPort = ttyname(slave);
  struct Case {
    const char* what;
    TerminalRun run;
    // A negative value means that the exit code is not checked.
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
    // The typed text holds a shell command and a cursor key; neither may remain in the terminal's
    // input, whether the run ends normally or by SIGTERM.
    EXPECT_EQ(result.leftOver, "");
    EXPECT_EQ(result.after.c_lflag, result.before.c_lflag);
  }
  close(slave);
  close(master);
}

TEST(TerminalTest, ColoursOnlyOnATerminalThatWantsThemAndNothingErased) {
  const std::vector<std::string> args = {
      "atmega8", "yes", "w", "f", testing_support::SourceDir() + "/tests/data/atmega8-demo.hex"};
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
    // insert keeps entries that are already there, so a case adds to the box's settings and cannot
    // replace them.
    run.env.insert(c.env.begin(), c.env.end());
    TerminalResult result = RunOnTerminal("tarvik", run);
    EXPECT_EQ(result.exitCode, 0) << result.screen;
    // The run starts where the user's screen left off.
    std::size_t banner = result.screen.find(" Управляющая программа");
    ASSERT_NE(banner, std::string::npos) << result.screen;
    // With colours on, only the switch to the default colour may come before the banner; with
    // colours off, nothing may.
    EXPECT_EQ(result.screen.substr(0, banner), c.colours ? "\x1b[39m" : "");
    EXPECT_EQ(NonColourSequences(result.screen), std::vector<std::string>{});
    if (c.colours) {
      // Success lines bright green; the terminal is left in its own colour.
      EXPECT_NE(result.screen.find("\x1b[92m"), std::string::npos) << result.screen;
      EXPECT_EQ(result.screen.find("\x1b[97m"), std::string::npos);
      // Taking the text from the last ESC to the end also shows that nothing is printed after the
      // colour is reset.
      EXPECT_EQ(result.screen.substr(result.screen.rfind("\x1b[")), "\x1b[39m");
    } else {
      EXPECT_EQ(result.screen.find('\x1b'), std::string::npos) << result.screen;
    }
  }
  // The same command with its output captured, not on a terminal: the text must be there without a
  // single ESC.
  testing_support::ProgramResult piped =
      testing_support::RunProgram({"tarvik", args, WithBox(), ""});
  EXPECT_EQ(piped.exitCode, 0) << piped.out;
  EXPECT_NE(piped.out.find(" Управляющая программа"), std::string::npos);
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos) << piped.out;
}

}  // namespace
