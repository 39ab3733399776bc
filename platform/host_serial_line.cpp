// A COM port attached to a host serial device (a real port, a USB adapter or
// a pseudo-terminal), driven through termios from what the UART is told.
#include "platform/host_serial_line.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "platform/machine.h"

namespace platform {
namespace {

speed_t SpeedFor(uint32_t baud) {
  switch (baud) {
    case 115200:
      return B115200;
    case 57600:
      return B57600;
    case 38400:
      return B38400;
    case 19200:
      return B19200;
    case 9600:
      return B9600;
    case 4800:
      return B4800;
    case 2400:
      return B2400;
    case 1200:
      return B1200;
    default:
      return B9600;
  }
}

class HostSerialLine final : public SerialLine {
 public:
  HostSerialLine(int fd, const termios& original, bool haveModemLines, int modemLines)
      : fd_(fd), original_(original), haveModemLines_(haveModemLines), modemLines_(modemLines) {
    serial_icounter_struct counts{};
    if (ioctl(fd_, TIOCGICOUNT, &counts) == 0) {
      haveCounters_ = true;
      lastOverruns_ = counts.overrun + counts.buf_overrun;
    }
  }
  ~HostSerialLine() override { Shutdown(); }

  void Configure(const LineSettings& settings) override {
    if (fd_ < 0) return;
    termios tio = original_;
    cfmakeraw(&tio);
    tio.c_cflag &= static_cast<tcflag_t>(~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS));
    static const tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= kSizes[settings.lineControl & 0x03] | CLOCAL | CREAD;
    if (settings.lineControl & 0x04) tio.c_cflag |= CSTOPB;
    if (settings.lineControl & 0x08) {
      tio.c_cflag |= PARENB;
      if (!(settings.lineControl & 0x10)) tio.c_cflag |= PARODD;
    }
    // Line errors are marked in the data so that they reach the UART's status.
    tio.c_iflag &= static_cast<tcflag_t>(~(IGNPAR | IXON | IXOFF | IXANY | ISTRIP));
    tio.c_iflag |= PARMRK | INPCK;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, SpeedFor(settings.baud));
    cfsetospeed(&tio, SpeedFor(settings.baud));
    tcsetattr(fd_, TCSANOW, &tio);
    configured_ = true;
    if (haveModemLines_) {
      int lines = modemLines_ & ~(TIOCM_DTR | TIOCM_RTS);
      if (settings.dtr) lines |= TIOCM_DTR;
      if (settings.rts) lines |= TIOCM_RTS;
      ioctl(fd_, TIOCMSET, &lines);
    }
  }

  void Release() override {
    if (fd_ < 0 || !configured_) return;
    tcsetattr(fd_, TCSANOW, &original_);
    if (haveModemLines_) ioctl(fd_, TIOCMSET, &modemLines_);
    configured_ = false;
  }

  void Transmit(uint8_t value, uint64_t) override {
    if (fd_ < 0) return;
    for (;;) {
      ssize_t n = write(fd_, &value, 1);
      if (n == 1) return;
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        // A reader that stopped taking bytes: wait for room, but let a
        // signal end the run.
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {SignalDescriptor(), POLLIN, 0}};
        poll(fds, fds[1].fd >= 0 ? 2 : 1, 100);
        CheckPendingSignal();
        continue;
      }
      return;  // the far end is gone: the byte is lost on the wire
    }
  }

  std::optional<LineByte> Receive(uint64_t) override {
    Fill();
    // A byte marked as 0xFF 0x00 x came with a line error; 0xFF 0xFF is 0xFF.
    while (!raw_.empty()) {
      uint8_t first = raw_.front();
      if (first != 0xFF) {
        raw_.pop_front();
        return Finish(LineByte{first, false, false});
      }
      if (raw_.size() < 2) return std::nullopt;
      if (raw_[1] == 0xFF) {
        raw_.pop_front();
        raw_.pop_front();
        return Finish(LineByte{0xFF, false, false});
      }
      if (raw_.size() < 3) return std::nullopt;
      uint8_t value = raw_[2];
      raw_.erase(raw_.begin(), raw_.begin() + 3);
      return Finish(LineByte{value, true, false});
    }
    return std::nullopt;
  }

  // A device whose far end has gone (a closed pseudo-terminal, an unplugged
  // adapter) is no longer polled: it would report itself ready forever.
  int ReadableFd() const override { return hungUp_ ? -1 : fd_; }
  bool IsHostDevice() const override { return true; }

  void Shutdown() override {
    if (fd_ < 0) return;
    Release();
    close(fd_);
    fd_ = -1;
  }

 private:
  void Fill() {
    if (fd_ < 0 || hungUp_) return;
    uint8_t buffer[256];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) raw_.insert(raw_.end(), buffer, buffer + n);
    // An idle raw line also reads 0 bytes; only the poll tells a hang-up.
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      hungUp_ = true;
    } else if (n == 0) {
      pollfd state{fd_, POLLIN, 0};
      if (poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)))
        hungUp_ = true;
    }
  }

  LineByte Finish(LineByte byte) {
    if (haveCounters_) {
      serial_icounter_struct counts{};
      if (ioctl(fd_, TIOCGICOUNT, &counts) == 0) {
        int overruns = counts.overrun + counts.buf_overrun;
        if (overruns != lastOverruns_) byte.overrun = true;
        lastOverruns_ = overruns;
      }
    }
    return byte;
  }

  int fd_;
  termios original_;
  bool haveModemLines_;
  int modemLines_;
  bool configured_ = false;
  bool hungUp_ = false;
  bool haveCounters_ = false;
  int lastOverruns_ = 0;
  std::deque<uint8_t> raw_;
};

}  // namespace

std::unique_ptr<SerialLine> OpenHostSerialLine(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  termios original{};
  if (tcgetattr(fd, &original) != 0) {
    close(fd);
    return nullptr;
  }
  int modemLines = 0;
  bool haveModemLines = ioctl(fd, TIOCMGET, &modemLines) == 0;
  return std::make_unique<HostSerialLine>(fd, original, haveModemLines, modemLines);
}

}  // namespace platform
