// tarvik-box in the background on a pseudo-terminal, for runs of the
// programs on a host serial device (real clock), and a check that the
// device's settings came back.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/run_program.h"

namespace testing_support {

class BoxOnPty {
 public:
  explicit BoxOnPty(const std::string& options) {
    std::string command = BuildDir() + "/tarvik-box '" + options + "'";
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') path_ += c;
    close(out[0]);
  }
  BoxOnPty(const BoxOnPty&) = delete;
  BoxOnPty& operator=(const BoxOnPty&) = delete;
  ~BoxOnPty() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& path() const { return path_; }
  // The far end goes away at once, as an unplugged adapter does.
  void Vanish() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Whether the device is in exclusive mode, refusing other opens (root's
  // are let through, so the mode is asked for).
  bool Exclusive() const {
    const int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno == EBUSY;
    int exclusive = 0;
    const bool set = ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    close(fd);
    return set;
  }
  // The device is opened only for the moment, as a client between runs
  // would: a handle kept open would be a client that never leaves.
  termios Settings() const {
    termios tio{};
    const int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return tio;
    tcgetattr(fd, &tio);
    close(fd);
    return tio;
  }

 private:
  pid_t pid_ = -1;
  std::string path_;
};

inline void ExpectSameSettings(const termios& after, const termios& before) {
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

}  // namespace testing_support
