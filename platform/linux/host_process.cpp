// The Linux side of the process: standard descriptors that were closed, the
// signals that end a run (through a pipe that every blocking poll watches),
// Ctrl-Z and fg, and the serial devices' names.
#include "platform/host_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

#include "platform/keyboard.h"
#include "platform/signals.h"

namespace {

volatile std::sig_atomic_t g_pendingSignal = 0;
int g_signalPipe[2] = {-1, -1};

extern "C" void OnSignal(int number) {
  int savedErrno = errno;
  g_pendingSignal = number;
  if (g_signalPipe[1] >= 0) {
    char mark = 1;
    ssize_t written = write(g_signalPipe[1], &mark, 1);
    (void)written;
  }
  errno = savedErrno;
}

extern "C" void OnTerminalStop(int) {
  int savedErrno = errno;
  platform::SuspendTerminal();
  std::signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  errno = savedErrno;
}

extern "C" void OnContinue(int) {
  int savedErrno = errno;
  std::signal(SIGTSTP, OnTerminalStop);
  platform::ResumeTerminal();
  errno = savedErrno;
}

}  // namespace

namespace platform {

namespace host {

void StartProcess() {
  // A descriptor of standard input, output or error that the caller closed
  // would be the next open's number: the signal pipe or a device would then
  // pass for the keyboard or the screen.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  if (pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) g_signalPipe[0] = g_signalPipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Ctrl-\ ends the run like Ctrl-C: it must not leave the terminal raw. So
  // does every other signal whose default would end the process on the spot
  // (kill -USR1, a timer, a CPU limit): the port, the terminal and the read
  // file are put back first.
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                     SIGPROF, SIGXCPU, SIGPOLL}) {
    sigaction(number, &action, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);
  // A file size limit (ulimit -f) fails the write, as a full disk does, so
  // that the run ends with its file error and leaves no partial file.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGTSTP, OnTerminalStop);
  std::signal(SIGCONT, OnContinue);
}

int PendingSignal() {
  return g_pendingSignal;
}

std::string DefaultPortDevice(int comNumber) {
  return "/dev/ttyS" + std::to_string(comNumber - 1);
}

std::string ProgramBaseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::filesystem::path ProgramPath(std::error_code& error) {
  return std::filesystem::read_symlink("/proc/self/exe", error);
}

}  // namespace host

int SignalDescriptor() {
  return g_signalPipe[0];
}

}  // namespace platform
