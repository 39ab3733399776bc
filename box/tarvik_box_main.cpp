// tarvik-box: the emulated programmer box behind a pseudo-terminal, on the
// real clock, for the programs (TARVIK_COMn=/dev/pts/N) or any other client.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "box/box_options.h"
#include "box/emulated_box.h"
#include "platform/codepage.h"

namespace {

volatile sig_atomic_t g_stop = 0;

extern "C" void OnStopSignal(int) {
  g_stop = 1;
}

// Microseconds since the program started, so that trace times start near 0.
uint64_t MonotonicUs() {
  static const timespec start = [] {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
  }();
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec - start.tv_sec) * 1000000u +
         static_cast<uint64_t>(now.tv_nsec / 1000) - static_cast<uint64_t>(start.tv_nsec / 1000);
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

// The line as the client programmed it on its end of the pseudo-terminal.
platform::LineSettings ClientSettings(int slave) {
  platform::LineSettings settings;
  termios tio{};
  if (tcgetattr(slave, &tio) != 0) return settings;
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

// Held bytes go out at this many, however long the reply.
constexpr std::size_t kPacketBytes = 64;

// The wire time of one byte (11 bits) at baud; 0 when the rate is unknown.
uint64_t ByteTimeUs(uint32_t baud) {
  return baud == 0 ? 0 : (11'000'000 + baud / 2) / baud;
}

bool SameSettings(const platform::LineSettings& a, const platform::LineSettings& b) {
  return a.baud == b.baud && a.lineControl == b.lineControl && a.dtr == b.dtr && a.rts == b.rts;
}

const char kOptionsHelp[] =
    "usage: tarvik-box [OPTIONS]\n"
    "Serves an emulated programmer box on a pseudo-terminal, on the real clock.\n"
    "Prints the pseudo-terminal's path and listens there until SIGINT or SIGTERM.\n"
    "OPTIONS are comma-separated key=value items; later items override earlier.\n"
    "\n"
    "  model=NAME           tarvik (default), tarvik-ff, tarvik-latin: the own family;\n"
    "                       avrbrd, avrisp, zipper: standard boxes\n"
    "  version=TEXT         the version the box reports\n"
    "  baud=115200|19200    listening rate (default: 115200 own family, 19200 standard)\n"
    "  chip=NAME            the chip in the socket, by its database name; none: empty\n"
    "  state=PATH           the chip's contents, read at start and saved at the end\n"
    "  trace=PATH           the wire trace, one line per command\n"
    "  cal=N                calibration byte 0 (default 0xA7)\n"
    "  signature=1E9307     the signature the chip reports, byte 0 first\n"
    "  writefail            programming never changes a cell (a worn chip)\n"
    "  a2=1                 a configuration memory with its A2 pin high\n"
    "  writetime=US         a configuration memory's page write time (default 5000)\n"
    "  poll=N               after a page write the chip refuses the next N polls\n"
    "  busy                 a configuration memory that stays busy after one page\n"
    "  silent=L[#N]         command letter L (or its N-th time) is not answered\n"
    "  reply=L[#N]:HEX      L is carried out but answered with the given bytes\n"
    "  lineerror=framing@N  the N-th byte sent arrives with a framing error\n"
    "  lineerror=overrun@N  the same with an overrun\n"
    "  flood=N              N bytes 0x55 follow the reply to the first command\n"
    "\n"
    "example: tarvik-box model=avrisp,chip=ATMEGA8,state=/tmp/m8.state\n";

int Usage(const char* message) {
  std::fprintf(stderr,
               "tarvik-box: %s\nusage: tarvik-box [OPTIONS]   e.g. tarvik-box "
               "model=tarvik,chip=ATMEGA8,state=/tmp/m8.state\n",
               VisibleControls(message).c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kOptionsHelp, stdout);
    return 0;
  }
  if (argc > 2) return Usage("give the options as one argument, separated by commas");
  const std::string options = argc == 2 ? argv[1] : "";
  std::string error;
  if (!box::ParseBoxOptions(options, error)) return Usage(error.c_str());

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master >= 0) fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::fprintf(stderr, "tarvik-box: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  const char* slavePath = ptsname(master);
  // Holding the slave open keeps the master readable across client sessions
  // and lets the box read the client's line settings.
  int slave = slavePath ? open(slavePath, O_RDWR | O_NOCTTY) : -1;
  if (slave < 0) {
    std::fprintf(stderr, "tarvik-box: cannot open the pseudo-terminal's slave: %s\n",
                 std::strerror(errno));
    return 1;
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

  MonotonicUs();  // the clock starts here
  std::unique_ptr<platform::SerialLine> line = CreateEmulatedBox(options, 0);
  std::printf("%s\n", slavePath);
  std::fflush(stdout);

  platform::LineSettings current = ClientSettings(slave);
  line->Configure(current);
  std::string pendingOut;
  while (!g_stop) {
    uint64_t now = MonotonicUs();
    while (std::optional<platform::LineByte> byte = line->Receive(now)) {
      pendingOut += static_cast<char>(byte->value);
    }
    // The bytes of one reply reach the client in one piece, when the last of
    // them has crossed the wire, as a USB adapter hands over a packet: the
    // client wakes once per reply, not once per byte.
    const std::optional<uint64_t> next = line->NextArrivalUs();
    const bool replyGoesOn =
        next && pendingOut.size() < kPacketBytes && *next <= now + ByteTimeUs(current.baud);
    while (!pendingOut.empty() && !replyGoesOn) {
      ssize_t written = write(master, pendingOut.data(), pendingOut.size());
      if (written <= 0) break;
      pendingOut.erase(0, static_cast<std::size_t>(written));
    }
    timespec timeout{};
    timespec* timeoutPtr = nullptr;
    if (next) {
      const uint64_t waitUs = *next > now ? *next - now : 0;
      timeout.tv_sec = static_cast<time_t>(waitUs / 1000000);
      timeout.tv_nsec = static_cast<long>(waitUs % 1000000) * 1000;
      timeoutPtr = &timeout;
    } else if (!pendingOut.empty()) {
      timeout.tv_nsec = 1000000;  // the client is not reading; try again soon
      timeoutPtr = &timeout;
    }
    pollfd fd{master, POLLIN, 0};
    int ready = ppoll(&fd, 1, timeoutPtr, &waiting);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0 || !(fd.revents & POLLIN)) {
      if (fd.revents & (POLLHUP | POLLERR)) {
        timespec pause{0, 10000000};
        nanosleep(&pause, nullptr);  // no client end open for the moment
      }
      continue;
    }
    unsigned char buffer[256];
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) continue;
    now = MonotonicUs();
    const platform::LineSettings settings = ClientSettings(slave);
    if (!SameSettings(settings, current)) {
      current = settings;
      line->Configure(current);
    }
    for (ssize_t i = 0; i < got; ++i) line->Transmit(buffer[i], now);
  }
  line->Shutdown();
  close(slave);
  close(master);
  return 0;
}
