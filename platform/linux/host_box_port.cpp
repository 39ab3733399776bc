// The box's port on Linux: a new pseudo-terminal, whose slave the programs
// (TARVIK_COMn=/dev/pts/N) or any other client open.
#include "platform/host_box_port.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform {
namespace {

volatile sig_atomic_t g_stop = 0;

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
      : master_(master), slave_(slave), slavePath_(std::move(slavePath)), waiting_(waiting) {}
  ~PseudoTerminalPort() override {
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
    timespec timeout{};
    if (timeoutUs) {
      timeout.tv_sec = static_cast<time_t>(*timeoutUs / 1000000);
      timeout.tv_nsec = static_cast<long>(*timeoutUs % 1000000) * 1000;
    }
    pollfd fd{master_, POLLIN, 0};
    int ready = ppoll(&fd, 1, timeoutUs ? &timeout : nullptr, &waiting_);
    if (ready < 0) {
      if (errno == EINTR && !g_stop) return std::string();
      return std::nullopt;
    }
    if (ready == 0 || !(fd.revents & POLLIN)) {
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
  int master_;
  int slave_;
  std::string slavePath_;
  sigset_t waiting_;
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
