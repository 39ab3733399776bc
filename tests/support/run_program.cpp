/*
 * Starts a program in a child process with pipes on its standard streams, gathers what it prints
 * and turns its end into an exit code. The argument and environment arrays are built before the
 * fork; the child then arranges its descriptors, directory, user and limits and executes the
 * program. The parent reads both output pipes until they end or the deadline passes, and in the
 * same loop fires the signal, action or late keys once the awaited text has appeared.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "tests/support/made_dirs.h"

namespace testing_support {

std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tarvik-test-XXXXXX";
  // mkdtemp replaces the X's in pattern itself, so from here on pattern is the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  RemoveWhenTestsEnd(pattern);
  return pattern;
}

namespace {

// Makes one read for each call, after poll has reported the descriptor, so it does not block. A
// failed read leaves open unchanged and the caller's loop goes on.
void Drain(int fd, std::string& into, bool& open) {
  char buffer[65536];
  ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
  } else if (got == 0) {
    open = false;
  }
}

// write may take just part of the bytes, hence the loop. An error, such as the program having
// exited, drops the rest; SIGPIPE must be ignored by then or it would end the test process.
void WriteAll(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

ProgramResult RunProgram(const ProgramRun& run) {
  std::map<std::string, std::string> env = {{"TARVIKDIR", DataDir()}, {"PATH", "/usr/bin:/bin"}};
  for (int n = 1; n <= 4; ++n) env["TARVIK_COM" + std::to_string(n)] = "none";
  for (const auto& [name, value] : run.env) env[name] = value;

  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) {
    // Checked after the merge, so "<unset>" can remove a default as well.
    if (value != "<unset>") envStrings.push_back(name + "=" + value);
  }
  std::string path = run.executable.empty() ? BuildDir() + "/" + run.program : run.executable;
  std::vector<char*> argv{path.data()};
  std::vector<std::string> args = run.args;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int inPipe[2], outPipe[2], errPipe[2];
  // Not inherited by another run started meanwhile from another thread: its
  // program would hold this one's input open.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
      pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  pid_t child = fork();
  if (child == 0) {
    int input = run.inputFile.empty() ? inPipe[0] : open(run.inputFile.c_str(), O_RDONLY);
    if (input < 0) _exit(126);
    dup2(input, 0);
    if (input != inPipe[0]) close(input);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    // Has to follow the dup2 calls, which would open 0 to 2 again.
    for (int fd : run.closedDescriptors) close(fd);
    if (!run.workDir.empty() && chdir(run.workDir.c_str()) != 0) _exit(126);
    // Groups go first: once setuid has given up root, the process may no longer change them.
    if (run.user >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(run.user)) != 0 ||
                          setuid(static_cast<uid_t>(run.user)) != 0)) {
      _exit(126);
    }
    if (run.fileSizeLimit > 0) {
      const rlimit limit{static_cast<rlim_t>(run.fileSizeLimit),
                         static_cast<rlim_t>(run.fileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(inPipe[0]);
  // While the parent held a write end, reading the pipe would never reach its end.
  close(outPipe[1]);
  close(errPipe[1]);
  signal(SIGPIPE, SIG_IGN);
  // Keys first; the program takes them when it polls.
  WriteAll(inPipe[1], run.keys);
  bool inputOpen = true;
  auto endInput = [&] {
    // The guard lets endInput run twice without closing a descriptor number that has since been
    // reused.
    if (inputOpen) close(inPipe[1]);
    inputOpen = false;
  };
  if (!run.keepInputOpen && run.keysAfter.empty()) endInput();

  ProgramResult result;
  bool outOpen = true, errOpen = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeoutSeconds);
  bool killed = false;
  // Starts true when there is nothing to trigger. An empty signalAfter is found at once, so the
  // delay then counts from the first pass.
  bool signalled = run.signalNumber == 0 && !run.actionAfter && run.keysAfter.empty();
  std::optional<std::chrono::steady_clock::time_point> signalAt;
  while (outOpen || errOpen) {
    if (!signalled && !signalAt && result.out.find(run.signalAfter) != std::string::npos) {
      signalAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(run.signalDelayMs);
    }
    if (!signalled && signalAt && std::chrono::steady_clock::now() >= *signalAt) {
      if (run.actionAfter) {
        run.actionAfter();
      } else if (run.signalNumber != 0) {
        kill(child, run.signalNumber);
      }
      if (!run.keysAfter.empty()) {
        WriteAll(inPipe[1], run.keysAfter);
        if (!run.keepInputOpen) endInput();
      }
      signalled = true;
    }
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int ready = poll(fds, 2, signalled ? 100 : 10);
    if (ready > 0) {
      // The end of a stream may come as POLLHUP without POLLIN, and it takes the read of 0 bytes
      // to clear outOpen.
      if (outOpen && (fds[0].revents & (POLLIN | POLLHUP))) Drain(outPipe[0], result.out, outOpen);
      if (errOpen && (fds[1].revents & (POLLIN | POLLHUP))) Drain(errPipe[0], result.err, errOpen);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      killed = true;
      break;
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  // Comes before waitpid, so that a program still waiting for input sees its end and can exit.
  endInput();
  int status = 0;
  waitpid(child, &status, 0);
  if (!killed && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (!killed && WIFSIGNALED(status)) {
    // As a shell reports it: SIGTERM, 15, gives 143. A timeout is kept apart by killed and stays
    // -1.
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace testing_support
