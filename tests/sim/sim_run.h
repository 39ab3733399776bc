// Runs of the programs against the simulated board: tarvik-sim with the
// built firmware on a pseudo-terminal, started for each job on the chip's
// state file and stopped after it, so that the file holds what the job left
// (on the real clock, like a box on a serial port).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/memory_run.h"
#include "tests/support/run_program.h"

namespace sim_run {

inline std::string FirmwareElf() {
  return TARVIK_FIRMWARE_ELF;
}

#define REQUIRE_SIM_FIRMWARE()                                              \
  if (sim_run::FirmwareElf().empty()) {                                     \
    GTEST_SKIP() << "the box firmware is not built (avr-gcc and avr-libc)"; \
  }

// tarvik-sim in the background; its first line is the pseudo-terminal.
class SimBoard {
 public:
  SimBoard(const std::string& options, const std::string& errPath) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) dup2(err, STDERR_FILENO);
      close(out[0]);
      close(out[1]);
      const std::string program = testing_support::BuildDir() + "/tarvik-sim";
      const std::string elf = FirmwareElf();
      execl(program.c_str(), program.c_str(), elf.c_str(), options.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 10000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') pty_ += c;
    close(out[0]);
  }
  SimBoard(const SimBoard&) = delete;
  SimBoard& operator=(const SimBoard&) = delete;
  ~SimBoard() { Stop(); }
  const std::string& Pty() const { return pty_; }
  // SIGTERM, as a user ends it: the state is saved. The exit code.
  int Stop() {
    if (pid_ <= 0) return exit_;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_;
  }

 private:
  pid_t pid_ = -1;
  int exit_ = -1;
  std::string pty_;
};

struct Result : memory_run::Result {
  std::string board;  // the board's stderr
  int boardExit = -1;
};

// One chip in its own directory; each Run starts a board on its state.
class SimRun {
 public:
  explicit SimRun(std::string boardOptions)
      : dir_(testing_support::MakeTempDir()), options_(std::move(boardOptions)) {}

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string StatePath() const { return Path("chip.state"); }
  const std::string& Dir() const { return dir_; }

  Result Run(const std::vector<std::string>& args, const std::string& keys = "",
             const std::string& extraOptions = "", const std::string& program = "tarvik",
             std::map<std::string, std::string> env = {}) const {
    testing_support::ProgramRun run;
    run.program = program;
    run.args = args;
    run.keys = keys;
    run.env = std::move(env);
    return Run(run, extraOptions);
  }

  Result Run(testing_support::ProgramRun run, const std::string& extraOptions = "") const {
    std::string options = options_ + ",state=" + StatePath();
    if (!extraOptions.empty()) options += "," + extraOptions;
    SimBoard board(options, Path("board.err"));
    EXPECT_FALSE(board.Pty().empty()) << "tarvik-sim did not start";
    run.env["TARVIK_COM1"] = board.Pty();
    const testing_support::ProgramResult result = testing_support::RunProgram(run);
    Result out;
    out.exitCode = result.exitCode;
    out.out = result.out;
    out.err = result.err;
    out.boardExit = board.Stop();
    out.board = testing_support::ReadFile(Path("board.err"));
    return out;
  }

 private:
  std::string dir_;
  std::string options_;
};

inline std::string Hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char text[4];
    std::snprintf(text, sizeof text, "%s%02X", out.empty() ? "" : " ", c);
    out += text;
  }
  return out;
}

// A client of our own on a box's pseudo-terminal: each step's bytes, then
// whatever comes back until the line has been quiet a while.
inline std::vector<std::string> Exchange(const std::string& pty,
                                         const std::vector<std::string>& steps) {
  std::vector<std::string> replies;
  const int fd = open(pty.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return replies;
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  tio.c_cflag |= CSTOPB;
  cfsetspeed(&tio, B115200);
  tcsetattr(fd, TCSANOW, &tio);
  for (const std::string& step : steps) {
    if (write(fd, step.data(), step.size()) != static_cast<ssize_t>(step.size())) break;
    std::string reply;
    pollfd p{fd, POLLIN, 0};
    // The programming enable may take its 20 ms; 300 ms of quiet ends a reply.
    while (poll(&p, 1, 300) == 1) {
      char buffer[64];
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(got));
    }
    replies.push_back(Hex(reply));
  }
  close(fd);
  return replies;
}

}  // namespace sim_run
