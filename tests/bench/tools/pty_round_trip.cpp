// The floor under our cost per exchange: the CPU time that a bare round trip
// over a pseudo-terminal costs the client on this machine, with nothing of
// ours in it. The client's end is raw (cfmakeraw, nothing else); it writes
// the command, polls that one descriptor and reads the reply. A child process
// on the master side answers each command with its reply in one write, once
// the command and the reply would have crossed the wire at 115200 baud, as
// the box does: a client that has to sleep that long costs more to wake than
// one answered at once.
// Usage: pty-round-trip EXCHANGES [COMMAND_BYTES REPLY_BYTES]; prints the
// client's CPU microseconds per round trip.
// pty-round-trip --answer COMMAND_BYTES REPLY_BYTES: only the answering side,
// for a client of its own (comm-round-trip under Wine); prints the
// pseudo-terminal's name and answers until it is killed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double CpuUs(const rusage& usage) {
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec +
         usage.ru_stime.tv_usec;
}

[[noreturn]] void Answer(int master, std::size_t commandBytes, std::size_t replyBytes) {
  // Wakes when the reply is due, as tarvik-box does.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const std::string reply(replyBytes, '\r');
  // 11 bits a byte.
  const timespec wire{0,
                      static_cast<long>((commandBytes + replyBytes) * 11 * 1000000000ull / 115200)};
  std::size_t heard = 0;
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, -1) < 0) continue;
    char buffer[256];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) {
      if (fd.revents & POLLHUP) _exit(0);
      continue;
    }
    heard += static_cast<std::size_t>(got);
    for (; heard >= commandBytes; heard -= commandBytes) {
      clock_nanosleep(CLOCK_MONOTONIC, 0, &wire, nullptr);
      if (write(master, reply.data(), reply.size()) < 0) _exit(1);
    }
  }
}

// A new pseudo-terminal: its master, and its other end opened raw with the
// extra open flags; false when either cannot be had.
bool OpenRawPair(int openFlags, int& master, int& line) {
  master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
  line = open(ptsname(master), O_RDWR | O_NOCTTY | openFlags);
  if (line < 0) return false;
  termios tio{};
  tcgetattr(line, &tio);
  cfmakeraw(&tio);
  tcsetattr(line, TCSANOW, &tio);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--answer") {
    const std::size_t commandBytes = std::strtoul(argv[2], nullptr, 10);
    const std::size_t replyBytes = std::strtoul(argv[3], nullptr, 10);
    if (commandBytes == 0 || replyBytes == 0) return 2;
    // The other end is held open: with none open there, the master's reads
    // fail at once (before the client opens its end, after it closes it).
    int master = -1;
    int held = -1;
    if (!OpenRawPair(0, master, held)) return 1;
    std::printf("%s\n", ptsname(master));
    std::fflush(stdout);
    Answer(master, commandBytes, replyBytes);
  }
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr,
                 "usage: pty-round-trip EXCHANGES [COMMAND_BYTES REPLY_BYTES]\n"
                 "       pty-round-trip --answer COMMAND_BYTES REPLY_BYTES\n");
    return 2;
  }
  const long exchanges = std::atol(argv[1]);
  const std::size_t commandBytes = argc == 4 ? std::strtoul(argv[2], nullptr, 10) : 2;
  const std::size_t replyBytes = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 1;
  if (exchanges <= 0 || commandBytes == 0 || replyBytes == 0) return 2;

  int master = -1;
  int line = -1;
  if (!OpenRawPair(O_NONBLOCK, master, line)) return 1;

  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    close(line);
    Answer(master, commandBytes, replyBytes);
  }
  close(master);

  const std::string command(commandBytes, 'R');
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (long i = 0; i < exchanges; ++i) {
    if (write(line, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
      return 1;
    }
    for (std::size_t have = 0; have < replyBytes;) {
      pollfd fd{line, POLLIN, 0};
      if (poll(&fd, 1, 300) == 0) return 1;  // the child has gone
      char buffer[4096];
      const ssize_t got = read(line, buffer, sizeof buffer);
      if (got > 0) have += static_cast<std::size_t>(got);
    }
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  close(line);
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  std::printf("%.2f\n", (CpuUs(after) - CpuUs(before)) / static_cast<double>(exchanges));
  return 0;
}
