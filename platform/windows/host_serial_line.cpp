// A COM port attached to a Windows serial port (a real port, a USB adapter,
// or under Wine a pseudo-terminal behind dosdevices/comN), driven through the
// comm API from what the UART is told. Reads are overlapped so that a wait
// blocks on the read's event together with the keyboard and Ctrl-C.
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

// A pending read ends at the first byte, or after this long with none (on a
// real port; Wine keeps it pending), so a silent line never holds a read for good.
constexpr DWORD kReadTimeoutMs = 1000;
// A read of bytes that the driver already holds completes within this.
constexpr DWORD kQueuedReadWaitMs = 100;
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

class WindowsSerialLine final : public SerialLine {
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
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = kReadTimeoutMs;
    SetCommTimeouts(handle_, &timeouts);
    if (!configured_) windows::AddLineWaitHandle(readEvent_);
    configured_ = true;
    if (!readPending_) StartRead(QueuedBytes());
  }

  void Release() override {
    if (handle_ == INVALID_HANDLE_VALUE || !configured_) return;
    Drain(kReleaseDrainMs);
    // The pending read stays: cancelling it is not synchronous under Wine, and
    // a read still running when the next one starts could swallow a byte.
    windows::RemoveLineWaitHandle(readEvent_);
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
    Fill();
    if (received_.empty()) return std::nullopt;
    LineByte byte = received_.front();
    received_.pop_front();
    return byte;
  }

  bool HungUp() const override { return hungUp_; }
  bool Connect() override { return Open() && !hungUp_; }
  bool IsHostDevice() const override { return isDevice_; }
  bool IsEmulated() const override { return false; }

  void Shutdown() override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    Release();
    CancelRead();
    CloseHandle(handle_);
    CloseHandle(readEvent_);
    CloseHandle(writeEvent_);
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
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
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
      if (namedByUser_ || !MeansNoDevice(error)) {
        FlushConsole();  // the line comes after what the program printed
        std::fprintf(stderr, "%s\n", OpenFailureLine(ProgramName(), path_, error).c_str());
        std::fflush(stderr);
      }
      return false;
    }
    handle_ = handle;
    readEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    writeEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // What an earlier user left in the driver's buffers is not ours.
    PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    failed_ = false;
    return true;
  }

  // Writes the gathered bytes in one overlapped write; waits for it at most
  // waitMs (INFINITE: as long as it takes, Ctrl-C aside). A port that fails
  // has gone: the bytes are lost on the wire.
  void Drain(DWORD waitMs) {
    if (out_.empty()) return;
    if (handle_ == INVALID_HANDLE_VALUE || hungUp_) {
      out_.clear();
      return;
    }
    OVERLAPPED write{};
    write.hEvent = writeEvent_;  // the write itself resets it
    DWORD done = 0;
    const BOOL finished =
        WriteFile(handle_, out_.data(), static_cast<DWORD>(out_.size()), &done, &write);
    // Taken off at once: Ctrl-C below may end the run, which drains again.
    out_.clear();
    if (!finished && GetLastError() != ERROR_IO_PENDING) {
      hungUp_ = true;
      return;
    }
    if (!finished) WaitForWrite(write, waitMs);
    GetOverlappedResult(handle_, &write, &done, FALSE);
  }

  void WaitForWrite(OVERLAPPED& write, DWORD waitMs) {
    HANDLE handles[2] = {writeEvent_, windows::ControlEvent()};
    DWORD count = handles[1] != nullptr && waitMs == INFINITE ? 2 : 1;
    DWORD waited = 0;
    for (;;) {
      DWORD woken = WaitForMultipleObjects(count, handles, FALSE, kWriteSliceMs);
      if (woken == WAIT_OBJECT_0) return;
      if (waitMs == INFINITE) CheckPendingSignal();  // returns only when the run is ending
      // Ending already: what the far end does not take soon is dropped.
      if (woken == WAIT_OBJECT_0 + 1) {
        count = 1;
        waitMs = kEndingDrainMs;
        waited = 0;
      }
      waited += kWriteSliceMs;
      if (waitMs != INFINITE && waited >= waitMs) break;
    }
    CancelIoEx(handle_, &write);
    WaitForSingleObject(writeEvent_, kWriteSliceMs);
  }

  // Keeps one read pending; takes what completed reads brought.
  void Fill() {
    if (handle_ == INVALID_HANDLE_VALUE || !configured_ || hungUp_) return;
    if (readPending_) {
      DWORD got = 0;
      if (!GetOverlappedResult(handle_, &read_, &got, FALSE)) {
        if (GetLastError() == ERROR_IO_INCOMPLETE) return;
        HangUp();
        return;
      }
      readPending_ = false;
      // Asked before the bytes are taken, so that errors the driver saw
      // with them are marked on them.
      const DWORD queued = QueuedBytes();
      Take(got);
      StartRead(queued);
      return;
    }
    StartRead(QueuedBytes());
  }

  // What has arrived is read in one go, as many bytes as the driver holds
  // (up to the Linux backend's 4096), so that a burst reaches the UART as a
  // burst, as on Linux, and overflows the driver's ring as it would there.
  // With nothing queued, a 1-byte read is left pending as the wake-up: Wine
  // completes a pending read only once its whole buffer is filled, whatever
  // the timeouts say.
  void StartRead(DWORD queued) {
    while (!readPending_ && !hungUp_) {
      const DWORD size = queued == 0 ? 1 : std::min<DWORD>(queued, sizeof buffer_);
      read_ = OVERLAPPED{};
      read_.hEvent = readEvent_;
      DWORD got = 0;
      if (ReadFile(handle_, buffer_, size, &got, &read_)) {
        GetOverlappedResult(handle_, &read_, &got, FALSE);
        Take(got);
        if (got == 0) {
          ResetEvent(readEvent_);  // a real port's timeout: nothing came
          return;
        }
        queued = QueuedBytes();
        continue;
      }
      if (GetLastError() != ERROR_IO_PENDING) {
        HangUp();
        return;
      }
      // Wine leaves even a read of bytes already there pending for a moment;
      // taken now, they reach the UART together with those before them.
      if (queued != 0 && WaitForSingleObject(readEvent_, kQueuedReadWaitMs) == WAIT_OBJECT_0 &&
          GetOverlappedResult(handle_, &read_, &got, FALSE)) {
        Take(got);
        queued = QueuedBytes();
        continue;
      }
      readPending_ = true;
    }
  }

  // The bytes waiting in the driver. The line errors it reports belong to
  // bytes that arrived by now: they are marked on the next bytes taken.
  DWORD QueuedBytes() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle_, &errors, &status)) return 0;
    lineErrors_ |= errors;
    return status.cbInQue;
  }

  void CancelRead() {
    if (!readPending_) return;
    CancelIoEx(handle_, &read_);
    // The read must be over before the buffer it fills goes away.
    WaitForSingleObject(readEvent_, 1000);
    DWORD got = 0;
    if (GetOverlappedResult(handle_, &read_, &got, FALSE)) Take(got);
    readPending_ = false;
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
    readPending_ = false;
    windows::RemoveLineWaitHandle(readEvent_);
  }

  std::string path_;    // as the user named it, for messages
  std::string device_;  // as CreateFile takes it
  bool namedByUser_;
  bool isDevice_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE claim_ = nullptr;  // the port's named mutex, owned while the port is open
  HANDLE readEvent_ = nullptr;
  HANDLE writeEvent_ = nullptr;
  DCB original_{};
  COMMTIMEOUTS originalTimeouts_{};
  bool failed_ = false;
  bool configured_ = false;
  bool readPending_ = false;
  bool hungUp_ = false;
  OVERLAPPED read_{};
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
