// A box served on a pseudo-terminal by a program of the build (tarvik-box,
// the simulated board), and a client of its serial protocol on the other
// end: raw 8N2, one command and its reply at a time, on the real clock.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace testing_support {

inline bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

class PtyBox {
 public:
  // The program of the build with its arguments; its first line of output
  // is the pseudo-terminal's path. Its stderr goes to a file, read by Err().
  PtyBox(const std::string& program, const std::vector<std::string>& args)
      : errPath_(MakeTempDir() + "/stderr") {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) dup2(err, STDERR_FILENO);
      const std::string path = BuildDir() + "/" + program;
      std::vector<char*> argv{const_cast<char*>(path.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    char c = 0;
    while (WaitReadable(out[0], 5000) && read(out[0], &c, 1) == 1 && c != '\n') path_ += c;
    close(out[0]);
  }
  PtyBox(const PtyBox&) = delete;
  PtyBox& operator=(const PtyBox&) = delete;
  ~PtyBox() {
    if (pid_ > 0 && !stopped_) Stop();
  }
  const std::string& Path() const { return path_; }
  pid_t Pid() const { return pid_; }
  // SIGTERM; the exit status.
  int Stop() {
    stopped_ = true;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Err() const { return ReadFile(errPath_); }

 private:
  pid_t pid_ = -1;
  std::string path_;
  std::string errPath_;
  bool stopped_ = false;
};

// The client end: raw 8N2 at the chosen rate.
class PtyClient {
 public:
  explicit PtyClient(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {
    SetBaud(B115200);
  }
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;
  ~PtyClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  void SetBaud(speed_t speed) {
    termios tio{};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    tio.c_cflag |= CSTOPB;
    cfsetspeed(&tio, speed);
    tcsetattr(fd_, TCSANOW, &tio);
  }
  // Sends the command and reads exactly `count` reply bytes (or what came
  // within the time limit).
  std::string Ask(const std::string& command, std::size_t count, int limitMs = 2000) {
    if (write(fd_, command.data(), command.size()) != static_cast<ssize_t>(command.size()))
      return "";
    std::string reply;
    while (reply.size() < count && WaitReadable(fd_, limitMs)) {
      char buffer[64];
      ssize_t got = read(fd_, buffer, std::min(sizeof buffer, count - reply.size()));
      if (got <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(got));
    }
    return reply;
  }
  // Sends the command and returns what the first read after the reply began
  // to arrive takes.
  std::string FirstPiece(const std::string& command) {
    if (write(fd_, command.data(), command.size()) != static_cast<ssize_t>(command.size()))
      return "";
    if (!WaitReadable(fd_, 2000)) return "";
    char buffer[256];
    ssize_t got = read(fd_, buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
  }
  // True when nothing arrives within the time.
  bool Quiet(int ms) { return !WaitReadable(fd_, ms); }

 private:
  int fd_;
};

}  // namespace testing_support
