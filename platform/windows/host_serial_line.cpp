// A COM port attached to a Windows serial port (a real port, a USB adapter,
// or under Wine a pseudo-terminal behind dosdevices/comN), driven through the
// comm API from what the UART is told. The port is opened for synchronous
// I/O: under Wine every overlapped read and write costs several round trips
// to its server and a signal, a synchronous one at most two. A wait blocks
// in a read that ends at the first byte or after kLineWaitMs.
#include "platform/host_serial_line.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <vector>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/windows/comm_port.h"
#include "platform/windows/host_waits.h"

namespace platform {
namespace {

// How often a blocked write looks for Ctrl-C.
constexpr DWORD kWriteSliceMs = 100;
// Bytes gathered beyond this go out without waiting for the next poll.
constexpr std::size_t kMaxGathered = 4096;
// At release, a far end that takes nothing gets this long before the rest is
// dropped; while the run ends by Ctrl-C, a short moment.
constexpr DWORD kReleaseDrainMs = 500;
constexpr DWORD kEndingDrainMs = 100;

// "COM12" is the Windows port COM12 (COM10 and above exist only in this
// form); other names go to CreateFile as given.
std::string DeviceName(const std::string& setting) {
  bool bareComName = setting.size() > 3 && _strnicmp(setting.c_str(), "COM", 3) == 0 &&
                     setting.find_first_not_of("0123456789", 3) == std::string::npos;
  return bareComName ? "\\\\.\\" + setting : setting;
}

// Errors that only say "no such port": not worth a line for a port that the
// user did not name (the search tries all four).
bool MeansNoDevice(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_BAD_UNIT || error == ERROR_NOT_READY || error == ERROR_DEV_NOT_EXIST;
}

// The UART's line control as the comm API's byte size, parity and stop bits.
void ApplyLineControl(uint8_t lineControl, DCB& dcb) {
  dcb.ByteSize = static_cast<BYTE>(5 + (lineControl & 0x03));
  if (lineControl & 0x04) {
    dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  } else {
    dcb.StopBits = ONESTOPBIT;
  }
  dcb.fParity = (lineControl & 0x08) != 0;
  if (!(lineControl & 0x08)) {
    dcb.Parity = NOPARITY;
  } else if (lineControl & 0x20) {  // stick parity
    dcb.Parity = (lineControl & 0x10) ? SPACEPARITY : MARKPARITY;
  } else {
    dcb.Parity = (lineControl & 0x10) ? EVENPARITY : ODDPARITY;
  }
}

// What a read or write that Ctrl-C broke off (CancelSynchronousIo) or that
// timed out says: nothing is wrong with the port.
bool MeansStoppedEarly(DWORD error) {
  return error == ERROR_OPERATION_ABORTED || error == ERROR_TIMEOUT || error == ERROR_SEM_TIMEOUT;
}

class WindowsSerialLine final : public SerialLine, public windows::LineWaiter {
 public:
  WindowsSerialLine(std::string path, bool namedByUser)
      : path_(std::move(path)),
        device_(DeviceName(path_)),
        namedByUser_(namedByUser),
        isDevice_(NamesHostDevice(path_)) {}
  ~WindowsSerialLine() override { Shutdown(); }

  void Configure(const LineSettings& settings) override {
    if (!Open()) return;
    Flush();  // what was sent at the old settings leaves at them
    DCB dcb = original_;
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = settings.baud != 0 ? settings.baud : CBR_9600;
    ApplyLineControl(settings.lineControl, dcb);
    windows::SetRawWithoutFlowControl(dcb);
    dcb.fDtrControl = settings.dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = settings.rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    if (!SetCommState(handle_, &dcb)) {
      // A port that cannot drive its modem lines (Wine's pseudo-terminal) is
      // used all the same: the speed and framing are what matter.
      dcb.fDtrControl = DTR_CONTROL_ENABLE;
      dcb.fRtsControl = RTS_CONTROL_ENABLE;
      SetCommState(handle_, &dcb);
    }
    // A read waits kLineWaitMs at most for its first byte; a write that the
    // far end does not take returns after a slice, so that Ctrl-C is looked at.
    COMMTIMEOUTS timeouts = windows::FirstByteTimeouts(windows::kLineWaitMs, kWriteSliceMs);
    SetCommTimeouts(handle_, &timeouts);
    if (!configured_) windows::AddLineWaiter(this);
    configured_ = true;
  }

  void Release() override {
    if (handle_ == INVALID_HANDLE_VALUE || !configured_) return;
    Drain(kReleaseDrainMs);
    windows::RemoveLineWaiter(this);
    SetCommTimeouts(handle_, &originalTimeouts_);
    SetCommState(handle_, &original_);
    configured_ = false;
  }

  void Transmit(uint8_t value, uint64_t) override {
    if (handle_ == INVALID_HANDLE_VALUE || !configured_ || hungUp_) return;
    out_.push_back(value);
    if (out_.size() >= kMaxGathered) Flush();
  }

  // A far end that takes no bytes is waited for; Ctrl-C still ends the run.
  void Flush() override { Drain(EndingBySignal() ? kEndingDrainMs : INFINITE); }

  std::optional<LineByte> Receive(uint64_t) override {
    if (received_.empty()) return std::nullopt;
    LineByte byte = received_.front();
    received_.pop_front();
    return byte;
  }

  bool HungUp() const override { return hungUp_; }
  bool Connect() override { return Open() && !hungUp_; }
  LineFailure ConnectFailure() const override { return failure_; }
  bool IsHostDevice() const override { return isDevice_; }
  bool IsEmulated() const override { return false; }

  void Shutdown() override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    Release();
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    LetGoOfClaim();
  }

 private:
  // The exclusive open keeps other programs off a port, except where the
  // system does not enforce it for serial devices (Wine): there a named
  // mutex per port keeps a second run of ours off it all the same. A run
  // that ended without letting go leaves it abandoned, which counts as free.
  bool ClaimPort() {
    std::string name = device_;
    if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
    for (char& c : name)
      c = c == '\\' ? '/' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
    claim_ = CreateMutexA(nullptr, FALSE, ("Local\\tarvik-port-" + name).c_str());
    if (claim_ == nullptr) return true;  // no name to share: the open alone decides
    const DWORD got = WaitForSingleObject(claim_, 0);
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) return true;
    CloseHandle(claim_);
    claim_ = nullptr;
    return false;
  }

  void LetGoOfClaim() {
    if (claim_ == nullptr) return;
    ReleaseMutex(claim_);
    CloseHandle(claim_);
    claim_ = nullptr;
  }

  // Opened when the driver first sets the port up, never earlier.
  bool Open() {
    if (handle_ != INVALID_HANDLE_VALUE) return true;
    if (failed_) return false;
    failed_ = true;
    HANDLE handle = CreateFileA(device_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    DWORD error = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (handle != INVALID_HANDLE_VALUE && !ClaimPort()) {
      error = ERROR_SHARING_VIOLATION;
      CloseHandle(handle);
      handle = INVALID_HANDLE_VALUE;
    }
    original_.DCBlength = sizeof original_;
    if (handle != INVALID_HANDLE_VALUE &&
        (!GetCommState(handle, &original_) || !GetCommTimeouts(handle, &originalTimeouts_))) {
      error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_INVALID_FUNCTION;
      CloseHandle(handle);
      handle = INVALID_HANDLE_VALUE;
    }
    if (handle == INVALID_HANDLE_VALUE) {
      LetGoOfClaim();
      failure_ = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
                     ? LineFailure::Held
                 : MeansNoDevice(error) ? LineFailure::NoDevice
                                        : LineFailure::Refused;
      if (namedByUser_ || !MeansNoDevice(error)) {
        FlushConsole();  // the line comes after what the program printed
        std::fprintf(stderr, "%s\n", OpenFailureLine(ProgramName(), path_, error).c_str());
        std::fflush(stderr);
      }
      return false;
    }
    handle_ = handle;
    // What an earlier user left in the driver's buffers is not ours.
    PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    failed_ = false;
    return true;
  }

  // Writes the gathered bytes; waits for the far end to take them at most
  // waitMs (INFINITE: as long as it takes, Ctrl-C aside). A port that fails
  // has gone: the bytes are lost on the wire.
  void Drain(DWORD waitMs) {
    if (out_.empty()) return;
    if (handle_ == INVALID_HANDLE_VALUE || hungUp_) {
      out_.clear();
      return;
    }
    // Taken off at once: Ctrl-C below may end the run, which drains again.
    std::vector<uint8_t> sending;
    sending.swap(out_);
    std::size_t sent = 0;
    DWORD waited = 0;
    while (sent < sending.size()) {
      DWORD done = 0;
      const BOOL wrote = WriteFile(handle_, sending.data() + sent,
                                   static_cast<DWORD>(sending.size() - sent), &done, nullptr);
      sent += done;
      if (!wrote && !MeansStoppedEarly(GetLastError())) {
        hungUp_ = true;
        return;
      }
      if (sent == sending.size()) break;
      // A slice passed with the far end taking nothing (or Ctrl-C came).
      if (waitMs == INFINITE) {
        CheckPendingSignal();  // returns only when the run is ending already
        if (EndingBySignal()) waitMs = kEndingDrainMs;
        continue;
      }
      waited += kWriteSliceMs;
      if (waited >= waitMs) break;  // what the far end did not take is dropped
    }
    if (out_.empty()) {  // the buffer is kept for the next bytes
      sending.clear();
      out_.swap(sending);
    }
  }

  // Takes what the driver holds (after the first `held` bytes of the buffer,
  // already read) in reads of exactly that size, which return at once
  // everywhere (Wine waits for a larger buffer to fill), so that a burst
  // reaches the UART as a burst, as on Linux, and overflows the driver's ring
  // as it would there.
  void TakeQueued(DWORD queued, DWORD held = 0) {
    for (;;) {
      const DWORD size = std::min<DWORD>(queued, sizeof buffer_ - held);
      DWORD got = 0;
      if (size != 0 && !ReadFile(handle_, buffer_ + held, size, &got, nullptr) &&
          !MeansStoppedEarly(GetLastError())) {
        HangUp();
      }
      Take(held + got);
      if (hungUp_ || size == 0 || got < size) return;
      held = 0;
      queued = QueuedBytes();
    }
  }

  void WaitForBytes() override {
    if (hungUp_) return;
    // Asked for one byte: the read ends when the first comes (at once when
    // one is there).
    DWORD held = 0;
    if (!ReadFile(handle_, buffer_, 1, &held, nullptr) && !MeansStoppedEarly(GetLastError())) {
      HangUp();
      return;
    }
    if (held == 0) {
      // Quiet for kLineWaitMs, or Ctrl-C; or the device has gone (Wine's
      // read of a pseudo-terminal whose far end closed gives nothing, and
      // only the driver's status says so).
      QueuedBytes();
      return;
    }
    // The rest of a burst and the errors that came with it go with it.
    TakeQueued(QueuedBytes(), held);
  }

  void TakeArrived() override { TakeQueued(QueuedBytes()); }

  // The bytes waiting in the driver. The line errors it reports belong to
  // bytes that arrived by now: they are marked on the next bytes taken. A
  // port that cannot say (its device has gone) is hung up.
  DWORD QueuedBytes() {
    if (handle_ == INVALID_HANDLE_VALUE || !configured_ || hungUp_) return 0;
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle_, &errors, &status)) {
      HangUp();
      return 0;
    }
    lineErrors_ |= errors;
    return status.cbInQue;
  }

  // Bytes from one read, the last of them with the line errors reported.
  void Take(DWORD got) {
    if (got == 0) return;
    for (DWORD i = 0; i < got; ++i) received_.push_back(LineByte{buffer_[i], false, false});
    received_.back().framingError = (lineErrors_ & (CE_FRAME | CE_RXPARITY)) != 0;
    received_.back().overrun = (lineErrors_ & (CE_OVERRUN | CE_RXOVER)) != 0;
    lineErrors_ = 0;
  }

  // A port whose device has gone (an unplugged adapter) is no longer read: it
  // would report itself ready forever.
  void HangUp() {
    hungUp_ = true;
    windows::RemoveLineWaiter(this);
  }

  std::string path_;    // as the user named it, for messages
  std::string device_;  // as CreateFile takes it
  bool namedByUser_;
  bool isDevice_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE claim_ = nullptr;  // the port's named mutex, owned while the port is open
  DCB original_{};
  COMMTIMEOUTS originalTimeouts_{};
  bool failed_ = false;
  LineFailure failure_ = LineFailure::None;
  bool configured_ = false;
  bool hungUp_ = false;
  DWORD lineErrors_ = 0;  // reported by the driver, not yet marked on a byte
  uint8_t buffer_[4096] = {};
  std::deque<LineByte> received_;
  std::vector<uint8_t> out_;
};

}  // namespace

std::unique_ptr<SerialLine> MakeHostSerialLine(const std::string& path, bool namedByUser) {
  return std::make_unique<WindowsSerialLine>(path, namedByUser);
}

// Asks the name table, without opening the port: opening raises its DTR and RTS.
bool NamesHostDevice(const std::string& path) {
  std::string name = DeviceName(path);
  if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
  char target[1024];
  return QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
}

// A COM port is opened for exclusive use: another program that has it open
// makes the open fail with one of these two.
std::string OpenFailureLine(const std::string& program, const std::string& path, int error) {
  const std::string device = program + ": " + path + ": ";
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
    return device + "in use by another program";
  }
  return device + windows::ErrorText(static_cast<DWORD>(error));
}

}  // namespace platform
