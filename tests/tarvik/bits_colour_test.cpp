// The colours of the bit writes' result lines, seen on a pseudo-terminal
// (the console colours only a terminal).
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/tarvik/bit_run.h"

namespace {

// The expected texts below are matched byte for byte, so the program has to send exactly these
// bright-colour sequences.
const std::string Green = "\x1b[92m";
const std::string Red = "\x1b[91m";
// Colour 15 is the terminal's own foreground.
const std::string White = "\x1b[39m";

// The screen of one run of tarvik on a terminal, carriage returns taken out.
std::string ScreenOf(const std::vector<std::string>& args, const std::string& box) {
  const std::string dir = testing_support::MakeTempDir() + "/";
  testing_support::WriteFile(dir + "FEATURE.CFG", bit_run::BitDatabase);
  const std::string com1 = "emu:" + box;
  const std::string program = testing_support::BuildDir() + "/tarvik";
  // These pointers reach into program and args, which both outlive the execv. The null at the end
  // is how execv finds the end of the list.
  std::vector<const char*> argv = {program.c_str()};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    setenv("TARVIKDIR", dir.c_str(), 1);
    setenv("TARVIK_COM1", com1.c_str(), 1);
    for (const char* port : {"TARVIK_COM2", "TARVIK_COM3", "TARVIK_COM4"}) setenv(port, "none", 1);
    // By convention NO_COLOR asks for plain output, so one inherited from the tester's shell must
    // not reach the child.
    unsetenv("NO_COLOR");
    execv(program.c_str(), const_cast<char* const*>(argv.data()));
    // Reached only when execv fails; _exit skips the exit handlers and buffered output that the
    // fork copied from the test process.
    _exit(127);
  }
  std::string screen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{master, POLLIN, 0};
    // Waiting in slices of 50 ms lets a silent program still meet the 20-second deadline.
    if (poll(&fd, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    // On Linux this read fails once the child's side is closed, so -1 is the usual end of a run.
    if (n <= 0) break;
    screen.append(buffer, static_cast<std::size_t>(n));
  }
  // A child that has ended keeps its pid until waitpid, and one past the deadline dies here, so
  // that waitpid returns.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(master);
  // The terminal puts a carriage return before each newline; without them the expected texts can
  // span lines with a plain \n.
  std::erase(screen, '\r');
  return screen;
}

TEST(BitsColour, ResultLinesInTheirColours) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string box;
    std::string text;
  };
  const Case cases[] = {
      {"success",
       {"AT90S8515", "ON", "LB1", "W", "YES"},
       "model=avrisp,chip=AT90S8515",
       Green + " Успешно завершена.\n" + White},
      {"refused by the programmer",
       {"ATMEGA8", "WF", "YES"},
       "model=avrisp,chip=ATMEGA8",
       Red + " На данном программаторе недоступна, и безуспешно завершена.\n\n" + White},
      {"lock bits refused by the programmer",
       {"ATMEGA8", "ON", "LB1", "W", "YES"},
       "model=zipper,chip=ATMEGA8",
       Red + " На данном программаторе недоступна, и безуспешно завершена.\n" + White},
      {"class 1",
       {"AT90S8515", "WF", "YES"},
       "model=tarvik,chip=AT90S8515",
       Red + " У данного кристалла невозможна, и\n" + White + " безуспешно завершена.\n\n" + White +
           " Что-бы"},
      // A failed exchange leaves the line white.
      {"refused by the chip",
       {"AT90S8515", "ON", "LB1", "W", "YES"},
       "model=avrisp,chip=AT90S8515,reply=l:1B",
       " Запись битов защиты...\n безуспешно завершена.\n" + White},
  };
  for (const Case& c : cases) {
    const std::string screen = ScreenOf(c.args, c.box);
    EXPECT_NE(screen.find(c.text), std::string::npos) << c.what << "\n" << screen;
  }
}

}  // namespace
