// A COM port attached to a host serial device (a real port, a USB adapter or
// a pseudo-terminal), driven through termios from what the UART is told.
#include "platform/host_serial_line.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/linux/host_waits.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace platform {
namespace {

// Bytes gathered beyond this go out without waiting for the next poll.
constexpr std::size_t kMaxGathered = 4096;
// At release, a reader that takes nothing gets this long before the rest is dropped.
constexpr int kReleaseDrainMs = 500;
// How long a port in exclusive mode without a lock is given to come free, and
// how often it is looked at meanwhile.
constexpr int kStaleExclusiveMs = 500;
constexpr int kStaleExclusiveStepMs = 20;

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

// Errors that only say "no hardware here": not worth a line for a port that
// the user did not name (the search tries all four).
bool MeansNoDevice(int error) {
  return error == ENOENT || error == ENXIO || error == ENODEV || error == EIO;
}

class HostSerialLine final : public SerialLine, public PolledLine {
 public:
  HostSerialLine(std::string path, bool namedByUser)
      : path_(std::move(path)), namedByUser_(namedByUser), isDevice_(NamesHostDevice(path_)) {
    AddPolledLine(this);
  }
  ~HostSerialLine() override {
    Shutdown();
    RemovePolledLine(this);
  }

  void Configure(const LineSettings& settings) override {
    if (!EnsureOpen()) return;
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
    Flush();  // what was sent at the old settings leaves at them
    tcsetattr(fd_, TCSANOW, &tio);
    if (!configured_) AskForLowLatency();
    configured_ = true;
    if (haveModemLines_) {
      int lines = modemLines_ & ~(TIOCM_DTR | TIOCM_RTS);
      if (settings.dtr) lines |= TIOCM_DTR;
      if (settings.rts) lines |= TIOCM_RTS;
      ioctl(fd_, TIOCMSET, &lines);
    }
  }

  // Given back with its settings as found; then another program may have it.
  void Release() override {
    if (fd_ < 0) return;
    if (configured_) {
      Drain(kReleaseDrainMs);
      tcsetattr(fd_, TCSANOW, &original_);
      if (haveModemLines_) ioctl(fd_, TIOCMSET, &modemLines_);
      if (lowLatencySet_) ioctl(fd_, TIOCSSERIAL, &originalSerial_);
      lowLatencySet_ = false;
      configured_ = false;
    }
    LetGo();
  }

  void Transmit(uint8_t value, uint64_t) override {
    if (fd_ < 0 || hungUp_) return;
    out_.push_back(value);
    if (out_.size() >= kMaxGathered) Flush();
  }

  // A reader that stopped taking bytes is waited for; a signal still ends the run.
  void Flush() override { Drain(EndingBySignal() ? 0 : -1); }

  std::optional<LineByte> Receive(uint64_t) override {
    if (readable_) Fill();
    // A byte marked as 0xFF 0x00 x came with a line error; 0xFF 0xFF is 0xFF.
    const std::size_t left = raw_.size() - rawAt_;
    if (left == 0) return std::nullopt;
    const uint8_t* at = raw_.data() + rawAt_;
    if (at[0] != 0xFF) {
      rawAt_ += 1;
      return Finish(LineByte{at[0], false, false});
    }
    if (left < 2) return std::nullopt;
    if (at[1] == 0xFF) {
      rawAt_ += 2;
      return Finish(LineByte{0xFF, false, false});
    }
    if (left < 3) return std::nullopt;
    rawAt_ += 3;
    return Finish(LineByte{at[2], true, false});
  }

  // Watched by the waits while open. A device whose far end has gone is no
  // longer polled: it would report itself ready forever.
  int ReadableFd() const override { return fd_ >= 0 && !hungUp_ ? fd_ : -1; }
  void Polled(short revents) override {
    if (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) readable_ = true;
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) hangUpReported_ = true;
  }
  bool HungUp() const override { return hungUp_; }
  bool Connect() override { return EnsureOpen() && !hungUp_; }
  LineFailure ConnectFailure() const override { return failure_; }
  bool IsHostDevice() const override { return isDevice_; }
  bool IsEmulated() const override { return false; }

  void Shutdown() override {
    if (fd_ < 0) return;
    Release();
    close(fd_);
    fd_ = -1;
  }

 private:
  // Opened once; held (locked, its settings taken as found) from each
  // first programming of the UART until the port is given back.
  bool EnsureOpen() {
    if (openFailed_) return false;
    if (held_) return true;
    const int error = OpenAndTake();
    if (error != 0) {
      if (fd_ >= 0) close(fd_);
      fd_ = -1;
      openFailed_ = true;
      failure_ = error == EBUSY         ? LineFailure::Held
                 : MeansNoDevice(error) ? LineFailure::NoDevice
                                        : LineFailure::Refused;
      if (namedByUser_ || !MeansNoDevice(error)) {
        FlushConsole();  // the line comes after what the program printed
        std::string line = OpenFailureLine(ProgramName(), path_, error) + "\n";
        ssize_t written = write(STDERR_FILENO, line.data(), line.size());
        (void)written;
      }
      return false;
    }
    held_ = true;
    haveModemLines_ = ioctl(fd_, TIOCMGET, &modemLines_) == 0;
    haveSerialInfo_ = ioctl(fd_, TIOCGSERIAL, &originalSerial_) == 0;
    serial_icounter_struct counts{};
    if (ioctl(fd_, TIOCGICOUNT, &counts) == 0) {
      haveCounters_ = true;
      lastOverruns_ = counts.overrun + counts.buf_overrun;
    }
    readable_ = true;  // whatever was already waiting is read at the first poll
    return true;
  }

  // The device opened and taken for this run: 0, EBUSY for a port held by
  // another program, or why it is no serial line. A port in exclusive mode
  // whose lock is free may be one whose holder has just gone: tarvik-box
  // clears the mode within a moment of its client's last close (a real
  // device at once), so it is given that moment, with neither the device
  // nor its lock held meanwhile.
  int OpenAndTake() {
    for (int waitedMs = 0;; waitedMs += kStaleExclusiveStepMs) {
      int error = 0;
      if (fd_ < 0) {
        fd_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) error = errno;
      }
      bool mayComeFree = error == EBUSY;  // an open refused by exclusive mode
      if (error == 0) error = TakeForThisRun(mayComeFree);
      if (error == 0 || !mayComeFree || waitedMs >= kStaleExclusiveMs) return error;
      if (fd_ >= 0) close(fd_);
      fd_ = -1;
      pollfd signal{SignalDescriptor(), POLLIN, 0};
      poll(&signal, signal.fd >= 0 ? 1 : 0, kStaleExclusiveStepMs);
      CheckPendingSignal();
    }
  }

  // One program per port: the lock that terminal programs take, and the
  // tty's exclusive mode, which refuses further opens (but not root's, so a
  // port already exclusive counts as held too: a program may hold a port by
  // the mode alone). Only then are its settings read: another run that
  // holds it may have them changed. mayComeFree: the mode is set, the lock
  // is not.
  int TakeForThisRun(bool& mayComeFree) {
    mayComeFree = false;
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return EBUSY;
    int exclusive = 0;
    if (ioctl(fd_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
      mayComeFree = true;
      return EBUSY;
    }
    if (tcgetattr(fd_, &original_) != 0) return errno;
    exclusive_ = ioctl(fd_, TIOCEXCL) == 0;
    return 0;
  }

  // Exclusive mode is cleared by hand: it outlives this descriptor while
  // another one is open (tarvik-box keeps its side of a pseudo-terminal open).
  void LetGo() {
    if (!held_) return;
    if (exclusive_) ioctl(fd_, TIOCNXCL);
    exclusive_ = false;
    flock(fd_, LOCK_UN);
    held_ = false;
  }

  // Every exchange waits for its reply, so on a USB adapter the driver's
  // latency, not the baud rate, sets the speed: ask for the short one.
  void AskForLowLatency() {
    if (!haveSerialInfo_ || (originalSerial_.flags & ASYNC_LOW_LATENCY)) return;
    serial_struct wanted = originalSerial_;
    wanted.flags |= ASYNC_LOW_LATENCY;
    lowLatencySet_ = ioctl(fd_, TIOCSSERIAL, &wanted) == 0;
  }

  // Writes the gathered bytes; waits for room at most waitMs (-1: as long as
  // it takes). A device that fails has gone: the bytes are lost on the wire.
  void Drain(int waitMs) {
    while (!out_.empty() && fd_ >= 0 && !hungUp_) {
      ssize_t n = write(fd_, out_.data(), out_.size());
      if (n > 0) {
        // Taken off at once: a signal below may end the run and drain again.
        out_.erase(out_.begin(), out_.begin() + n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        hungUp_ = true;
        break;
      }
      if (waitMs == 0) break;
      pollfd fds[2] = {{fd_, POLLOUT, 0}, {SignalDescriptor(), POLLIN, 0}};
      int ready = poll(fds, fds[1].fd >= 0 ? 2 : 1, waitMs);
      if (ready == 0) break;
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) hungUp_ = true;
      if (waitMs < 0) CheckPendingSignal();
      if (fds[1].revents & POLLIN) waitMs = 0;  // ending: what does not fit now is dropped
    }
    out_.clear();
  }

  // One read per poll that found the device readable: a short read has
  // emptied it, so an idle line costs no system call.
  void Fill() {
    readable_ = false;
    if (fd_ < 0 || hungUp_) return;
    // What was taken goes; a marked byte cut by the last read stays.
    raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(rawAt_));
    rawAt_ = 0;
    uint8_t buffer[4096];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      raw_.insert(raw_.end(), buffer, buffer + n);
      if (static_cast<std::size_t>(n) == sizeof buffer) readable_ = true;
    } else if (hangUpReported_ || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      // An idle raw line also reads 0 bytes; only with the poll's hang-up, or
      // a failing read, is it gone.
      hungUp_ = true;
    }
    hangUpReported_ = false;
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

  std::string path_;
  bool namedByUser_;
  bool isDevice_;
  int fd_ = -1;
  bool openFailed_ = false;
  LineFailure failure_ = LineFailure::None;
  bool held_ = false;       // locked by this run, its settings read
  bool exclusive_ = false;  // put in exclusive mode by this run
  termios original_{};
  bool haveModemLines_ = false;
  int modemLines_ = 0;
  bool haveSerialInfo_ = false;
  bool lowLatencySet_ = false;
  serial_struct originalSerial_{};
  bool configured_ = false;
  bool readable_ = false;
  bool hangUpReported_ = false;
  bool hungUp_ = false;
  bool haveCounters_ = false;
  int lastOverruns_ = 0;
  std::vector<uint8_t> out_;
  // Read from the device and not yet taken from rawAt_ on; a vector, so
  // that a reply costs no allocation.
  std::vector<uint8_t> raw_;
  std::size_t rawAt_ = 0;
};

// Who may open a device refused to this user, as ls -l shows it: the group
// to join when the group may read and write it.
std::string AccessHint(const std::string& path) {
  const std::string shown = VisibleControls(path);
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return " (ls -l " + shown + " shows who may open it)";
  if ((info.st_mode & S_IRGRP) == 0 || (info.st_mode & S_IWGRP) == 0) {
    return " (only its owner may open it: ls -l " + shown + ")";
  }
  const group* owner = getgrgid(info.st_gid);
  const std::string name =
      owner != nullptr ? VisibleControls(owner->gr_name) : std::to_string(info.st_gid);
  // Joining root's group would give far more than the port.
  if (owner == nullptr || info.st_gid == 0) {
    return " (its group is " + name + ", not one to join: ls -l " + shown + ")";
  }
  return " (the device belongs to the group " + name + ": sudo usermod -aG " + name +
         " \"$USER\", then log in again)";
}

}  // namespace

std::unique_ptr<SerialLine> MakeHostSerialLine(const std::string& path, bool namedByUser) {
  return std::make_unique<HostSerialLine>(path, namedByUser);
}

bool NamesHostDevice(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

std::string OpenFailureLine(const std::string& program, const std::string& path, int error) {
  const std::string device = program + ": " + VisibleControls(path) + ": ";
  if (error == EBUSY) return device + "in use by another program";
  std::string line = device + std::strerror(error);
  if (error == EACCES || error == EPERM) line += AccessHint(path);
  return line;
}

}  // namespace platform
