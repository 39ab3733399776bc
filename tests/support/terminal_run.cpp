/*
 * Runs a program on a pseudo-terminal and plays scripted steps against it: each waits for a text
 * on the screen, then may pause, send a signal and type keys. The terminal's settings are captured
 * before the start, at the first matched step and after the end. Once the program has ended or
 * been killed, the rest of its output is read first, then the input it left unread, and both ends
 * are closed last.
 */
#include "tests/support/terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/run_program.h"

namespace testing_support {

namespace {

// The returned array is static and points into storage: it holds until the next call, and storage
// must outlive its use unchanged. The pointers are taken after the last push_back, since growth
// could move the strings.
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

}  // namespace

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
    // A new session has no controlling terminal, and its leader may take the slave as one; an
    // interrupt key typed at the master can then reach the program as a signal.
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
  // Where the search for the next step begins, just past the last match. With "ab>" on the screen
  // and ">" awaited, the match is at 2 and seen becomes 3, so a second ">" must be printed anew.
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
        // Taken before this step's pause, signal and keys, while the program has yet to react to
        // them.
        if (result.stepsDone == 0) tcgetattr(slave, &result.during);
        if (step.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMs));
        if (step.signalNumber != 0) kill(child, step.signalNumber);
        if (!step.keys.empty() && write(master, step.keys.data(), step.keys.size()) < 0) break;
        ++result.stepsDone;
      }
    }
    // Once this succeeds the child is reaped and its pid must not be signalled or waited for
    // again; ended tells ExitCodeOfRun so.
    ended = waitpid(child, &status, WNOHANG) == child;
  }
  result.exitCode = ExitCodeOfRun(child, child, ended, status);
  result.screen += ReadAvailable(master);
  result.leftOver = LeftForTheShell(slave, result.after);
  close(slave);
  close(master);
  return result;
}

// The zero timeout makes poll a mere check, so read is called just when something is there and an
// idle terminal gives an empty string.
std::string ReadAvailable(int fd) {
  std::string got;
  char buffer[4096];
  pollfd ready{fd, POLLIN, 0};
  while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// kill takes a negative killTarget as a process group, while pid names the one process to reap.
// Death by a signal gives -1, the same as a run that had to be killed.
int ExitCodeOfRun(pid_t pid, pid_t killTarget, bool ended, int status) {
  if (!ended) {
    kill(killTarget, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string LeftForTheShell(int slave, termios& after) {
  tcgetattr(slave, &after);
  // Out of line mode first, or an unfinished line would not be read.
  termios raw = after;
  raw.c_lflag &= static_cast<tcflag_t>(~ICANON);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // TCSANOW keeps the input still queued; a flushing change would throw away the very bytes to be
  // read.
  tcsetattr(slave, TCSANOW, &raw);
  return ReadAvailable(slave);
}

}  // namespace testing_support
