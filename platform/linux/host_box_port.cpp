// The box's port on Linux: a new pseudo-terminal, whose slave the programs
// (TARVIK_COMn=/dev/pts/N) or any other client open.
#include "platform/host_box_port.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform {
namespace {

volatile sig_atomic_t g_stop = 0;

// How often an idle line is looked at for a client that left its exclusive
// mode behind.
constexpr uint64_t kGoneClientCheckUs = 100000;
constexpr uint64_t kHolderStaysCheckUs = 1000000;

uint64_t MonotonicUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// Whether a client holds fd's device locked, as /proc/locks lists the locks
// of flock(2): read there rather than tried, so that the box never holds the
// lock itself when a client comes to take it.
bool LockedByAClient(int fd) {
  struct stat device {};
  if (fstat(fd, &device) != 0) return false;
  std::FILE* locks = std::fopen("/proc/locks", "r");
  if (locks == nullptr) return false;
  char line[256];
  bool locked = false;
  while (!locked && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16];
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    // "1: FLOCK  ADVISORY  WRITE 1234 00:18:3 0 EOF"; waiters ("1: -> FLOCK") do not hold it.
    if (std::sscanf(line, "%*d: %15s %*s %*s %*d %x:%x:%lu", kind, &major, &minor, &inode) == 4 &&
        std::strcmp(kind, "FLOCK") == 0 && major == major(device.st_dev) &&
        minor == minor(device.st_dev) && inode == device.st_ino) {
      locked = true;
    }
  }
  std::fclose(locks);
  return locked;
}

// Whether a process other than this one has path open, as far as /proc lets
// us see (other users' descriptors are hidden unless we are root).
bool OpenInAnotherProcess(const std::string& path) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return false;
  const std::string self = std::to_string(getpid());
  bool found = false;
  while (!found) {
    const dirent* process = readdir(processes);
    if (process == nullptr) break;
    const std::string pid = process->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    const std::string fdDir = "/proc/" + pid + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (fds == nullptr) continue;
    while (const dirent* fd = readdir(fds)) {
      char target[256];
      const ssize_t length = readlinkat(dirfd(fds), fd->d_name, target, sizeof target);
      if (length > 0 &&
          path.compare(0, std::string::npos, target, static_cast<std::size_t>(length)) == 0) {
        found = true;
        break;
      }
    }
    closedir(fds);
  }
  closedir(processes);
  return found;
}

extern "C" void OnStopSignal(int) {
  g_stop = 1;
}

uint32_t BaudOf(speed_t speed) {
  switch (speed) {
    case B1200:
      return 1200;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    case B230400:
      return 230400;
    default:
      return 0;
  }
}

// The master side of a pseudo-terminal; the client opens its slave.
class PseudoTerminalPort final : public BoxPort {
 public:
  PseudoTerminalPort(int master, int slave, std::string slavePath, const sigset_t& waiting)
      : master_(master), slave_(slave), slavePath_(std::move(slavePath)), waiting_(waiting) {
    // Each close of the slave by a client (however it ended) is a moment to
    // look at once; the periodic look stays for a host without inotify.
    closes_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (closes_ >= 0 &&
        inotify_add_watch(closes_, slavePath_.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
      close(closes_);
      closes_ = -1;
    }
  }
  ~PseudoTerminalPort() override {
    if (closes_ >= 0) close(closes_);
    close(slave_);
    close(master_);
  }

  std::string Name() const override { return slavePath_; }

  // The line as the client programmed it on its end of the pseudo-terminal.
  LineSettings ClientSettings() override {
    LineSettings settings;
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0) return settings;
    settings.baud = BaudOf(cfgetospeed(&tio));
    const tcflag_t size = tio.c_cflag & CSIZE;
    settings.lineControl = static_cast<uint8_t>((size == CS8   ? 3
                                                 : size == CS7 ? 2
                                                 : size == CS6 ? 1
                                                               : 0) |
                                                ((tio.c_cflag & CSTOPB) ? 0x04 : 0) |
                                                ((tio.c_cflag & PARENB) ? 0x08 : 0));
    settings.dtr = settings.rts = true;
    return settings;
  }

  std::size_t Write(const std::string& bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t written = write(master_, bytes.data() + done, bytes.size() - done);
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    return done;
  }

  std::optional<std::string> Wait(std::optional<uint64_t> timeoutUs) override {
    // An idle box still wakes now and then to free the line of a gone client.
    const uint64_t waitUs = std::min(timeoutUs.value_or(kGoneClientCheckUs), kGoneClientCheckUs);
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(waitUs / 1000000);
    timeout.tv_nsec = static_cast<long>(waitUs % 1000000) * 1000;
    pollfd fds[2] = {{master_, POLLIN, 0}, {closes_, POLLIN, 0}};
    int ready = ppoll(fds, closes_ >= 0 ? 2 : 1, &timeout, &waiting_);
    if (ready < 0) {
      if (errno == EINTR && !g_stop) return std::string();
      return std::nullopt;
    }
    const pollfd& fd = fds[0];
    if (closes_ >= 0 && (fds[1].revents & POLLIN)) {
      char events[4096];
      while (read(closes_, events, sizeof events) > 0) {
      }
      nextCheckUs_ = 0;
    }
    if (ready == 0 || !(fd.revents & POLLIN)) {
      FreeLineOfGoneClient();
      if (fd.revents & (POLLHUP | POLLERR)) {
        timespec pause{0, 10000000};
        nanosleep(&pause, nullptr);  // no client end open for the moment
      }
      return std::string();
    }
    char buffer[256];
    ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return std::string();
    return std::string(buffer, static_cast<std::size_t>(got));
  }

 private:
  // A real device forgets its exclusive mode at its last close. The box keeps
  // its own end of the slave open, so the mode that a client set would
  // outlive it (a client that ended by SIGKILL, another program that set it)
  // and refuse every later client. Once no client holds the line's lock and
  // no other process has the slave open, the box clears it; a client that
  // is still there keeps its line.
  void FreeLineOfGoneClient() {
    const uint64_t now = MonotonicUs();
    if (now < nextCheckUs_) return;
    nextCheckUs_ = now + kGoneClientCheckUs;
    int exclusive = 0;
    if (ioctl(slave_, TIOCGEXCL, &exclusive) != 0 || exclusive == 0) return;
    if (LockedByAClient(slave_)) return;
    if (OpenInAnotherProcess(slavePath_)) {
      // A holder by the mode alone: the walk through /proc is not repeated
      // often while it stays (its close wakes the box at once).
      nextCheckUs_ = now + kHolderStaysCheckUs;
      return;
    }
    ioctl(slave_, TIOCNXCL);
  }

  int master_;
  int slave_;
  std::string slavePath_;
  sigset_t waiting_;
  int closes_ = -1;  // inotify: the slave closed by someone
  uint64_t nextCheckUs_ = 0;
};

}  // namespace

const BoxPortTexts& HostBoxPortTexts() {
  static const BoxPortTexts texts{
      "Serves an emulated programmer box on a pseudo-terminal, on the real clock.\n"
      "Prints the pseudo-terminal's path and listens there until SIGINT or SIGTERM.\n",
      "", "model=avrisp,chip=ATMEGA8,state=/tmp/m8.state",
      "model=tarvik,chip=ATMEGA8,state=/tmp/m8.state", nullptr};
  return texts;
}

std::unique_ptr<BoxPort> OpenHostBoxPort(const std::string&, uint32_t) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master >= 0) fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::fprintf(stderr, "tarvik-box: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
    return nullptr;
  }
  const char* slavePath = ptsname(master);
  // Holding the slave open keeps the master readable across client sessions
  // and lets the box read the client's line settings.
  int slave = slavePath ? open(slavePath, O_RDWR | O_NOCTTY) : -1;
  if (slave < 0) {
    std::fprintf(stderr, "tarvik-box: cannot open the pseudo-terminal's slave: %s\n",
                 std::strerror(errno));
    close(master);
    return nullptr;
  }
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  cfsetspeed(&raw, B115200);
  tcsetattr(slave, TCSANOW, &raw);

  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Each ends the box the same way: the state is saved and the trace written out.
  const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  sigset_t blocked, waiting;
  sigemptyset(&blocked);
  for (int number : stopSignals) {
    sigaction(number, &action, nullptr);
    sigaddset(&blocked, number);
  }
  // The signals get through only inside ppoll, so none is missed between checks.
  sigprocmask(SIG_BLOCK, &blocked, &waiting);
  for (int number : stopSignals) sigdelset(&waiting, number);

  // A reply is due a byte time or so after the command: the kernel's default
  // timer slack (50 us) would make every timed wake-up, and so every
  // exchange of every client, that much later than the hardware's.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  return std::make_unique<PseudoTerminalPort>(master, slave, slavePath, waiting);
}

}  // namespace platform
