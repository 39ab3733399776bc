// The keyboard and screen on a real terminal: raw mode while the program
// runs, colours, and the terminal's settings back on the way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/run_program.h"

namespace {

struct TerminalRun {
  std::string screen;
  int exitCode = -1;
  termios during{};
  termios after{};
};

// Runs tarvik without arguments on a pseudo-terminal: waits for text, then
// either types a key or sends a signal.
TerminalRun RunOnTerminal(const std::string& waitFor, char key, int signalNumber) {
  TerminalRun run;
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    std::string dir = testing_support::DataDir();
    setenv("TARVIKDIR", dir.c_str(), 1);
    unsetenv("NO_COLOR");
    std::string program = testing_support::BuildDir() + "/tarvik";
    execl(program.c_str(), program.c_str(), nullptr);
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool acted = false;
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 50) > 0) {
      char buffer[4096];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      run.screen.append(buffer, static_cast<std::size_t>(n));
    }
    if (!acted && run.screen.find(waitFor) != std::string::npos) {
      acted = true;
      tcgetattr(master, &run.during);
      if (signalNumber != 0) {
        kill(child, signalNumber);
      } else {
        ssize_t written = write(master, &key, 1);
        (void)written;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      break;
    }
  }
  tcgetattr(master, &run.after);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  close(master);
  return run;
}

TEST(TerminalTest, RawKeysWhileRunningAndTheTerminalBackAfterwards) {
  termios fresh{};
  {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    tcgetattr(slave, &fresh);
    close(slave);
    close(master);
  }
  const std::string prompt = "( ESC - выход ).";
  for (int signalNumber : {0, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    TerminalRun run = RunOnTerminal(prompt, '\x1b', signalNumber);
    EXPECT_EQ(run.exitCode, signalNumber == 0 ? 0 : 128 + signalNumber) << run.screen;
    EXPECT_FALSE(run.during.c_lflag & ICANON);
    EXPECT_FALSE(run.during.c_lflag & ECHO);
    EXPECT_TRUE(run.after.c_lflag & ICANON);
    EXPECT_TRUE(run.after.c_lflag & ECHO);
    EXPECT_EQ(run.after.c_lflag, fresh.c_lflag);
    EXPECT_EQ(run.after.c_iflag, fresh.c_iflag);
    // Bright white text and a cleared screen on a terminal.
    EXPECT_NE(run.screen.find("\x1b[97m"), std::string::npos);
    EXPECT_NE(run.screen.find("\x1b[2J"), std::string::npos);
    if (signalNumber == 0) {
      EXPECT_NE(run.screen.find(" Конец!"), std::string::npos);
    }
  }
}

}  // namespace
