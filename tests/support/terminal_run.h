// Runs a program on a pseudo-terminal as a user at a terminal would: steps
// that wait for text and then type keys or send a signal, and the terminal's
// settings before, during and after the run.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct Step {
  std::string waitFor;   // text on the screen, after what the previous step saw
  std::string keys;      // then typed in one go
  int signalNumber = 0;  // or this signal sent
  int delayMs = 0;       // this long after the text, before the keys or the signal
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

TerminalResult RunOnTerminal(const std::string& program, const TerminalRun& run);

// The pieces of such a run, for tests that drive the terminal themselves.
// All there is to read on fd now, without waiting.
std::string ReadAvailable(int fd);
// The exit code of a run that ended by itself (status as waitpid gave it);
// one the deadline cut short is killed (killTarget: its pid, or minus its
// process group), reaped and gets -1.
int ExitCodeOfRun(pid_t pid, pid_t killTarget, bool ended, int status);
// What a shell would read next from the terminal (its slave side), with the
// settings the run left in after.
std::string LeftForTheShell(int slave, termios& after);

}  // namespace testing_support
