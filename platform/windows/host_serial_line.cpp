// A COM port attached to a Windows serial port (a real port, a USB adapter,
// or under Wine a pseudo-terminal behind dosdevices/comN), driven through the
// comm API from what the UART is told. Reads are overlapped so that a wait
// blocks on the read's event together with the keyboard and Ctrl-C.
#include "platform/host_serial_line.h"

#include <windows.h>

#include <cstdio>
#include <deque>

#include "platform/machine.h"
#include "platform/windows/host_waits.h"

namespace platform {
namespace {

// A pending read ends at the first byte, or after this long with none (on a
// real port; Wine keeps it pending), so a silent line never holds a read for good.
constexpr DWORD kReadTimeoutMs = 1000;
// How often a blocked write looks for Ctrl-C.
constexpr DWORD kWriteSliceMs = 100;

// Whether the device exists, from its name alone: opening a serial port
// raises its DTR and RTS, which must not happen to a port the run does not use.
bool DeviceExists(const std::string& path) {
  std::string name = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
  char target[1024];
  return QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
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
  explicit WindowsSerialLine(std::string path) : path_(std::move(path)) {}
  ~WindowsSerialLine() override { Shutdown(); }

  void Configure(const LineSettings& settings) override {
    if (!Open()) return;
    DCB dcb = original_;
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = settings.baud != 0 ? settings.baud : CBR_9600;
    ApplyLineControl(settings.lineControl, dcb);
    // Raw bytes, no flow control of any kind.
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = settings.dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = settings.rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    if (!SetCommState(handle_, &dcb)) {
      // A port that cannot drive its modem lines (Wine's pseudo-terminal) is
      // used all the same: the speed and framing are what matter.
      dcb.fDtrControl = DTR_CONTROL_ENABLE;
      dcb.fRtsControl = RTS_CONTROL_ENABLE;
      if (!SetCommState(handle_, &dcb)) Report("cannot set the line", GetLastError());
    }
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = kReadTimeoutMs;
    SetCommTimeouts(handle_, &timeouts);
    if (!configured_) windows::AddLineWaitHandle(readEvent_);
    configured_ = true;
    StartRead();
  }

  void Release() override {
    if (handle_ == INVALID_HANDLE_VALUE || !configured_) return;
    // The pending read stays: cancelling it is not synchronous under Wine, and
    // a read still running when the next one starts could swallow a byte.
    windows::RemoveLineWaitHandle(readEvent_);
    SetCommTimeouts(handle_, &originalTimeouts_);
    SetCommState(handle_, &original_);
    configured_ = false;
  }

  void Transmit(uint8_t value, uint64_t) override {
    if (handle_ == INVALID_HANDLE_VALUE || !configured_) return;
    OVERLAPPED write{};
    write.hEvent = writeEvent_;
    DWORD done = 0;
    if (WriteFile(handle_, &value, 1, &done, &write)) return;
    if (GetLastError() != ERROR_IO_PENDING) return;  // the byte is lost on the wire
    // A far end that takes no bytes: wait for room, but let Ctrl-C end the
    // run. While the run is already ending, a byte gets a second at most.
    HANDLE handles[2] = {writeEvent_, windows::ControlEvent()};
    DWORD count = handles[1] != nullptr ? 2 : 1;
    int slicesWhileEnding = 0;
    for (;;) {
      DWORD woken = WaitForMultipleObjects(count, handles, FALSE, kWriteSliceMs);
      if (woken == WAIT_OBJECT_0) break;
      CheckPendingSignal();  // returns only when the run is ending already
      if (woken == WAIT_OBJECT_0 + 1) count = 1;
      if (count == 1 && handles[1] != nullptr && ++slicesWhileEnding > 10) {
        CancelIoEx(handle_, &write);
        WaitForSingleObject(writeEvent_, kWriteSliceMs);
        break;
      }
    }
    GetOverlappedResult(handle_, &write, &done, FALSE);
  }

  std::optional<LineByte> Receive(uint64_t) override {
    Fill();
    if (received_.empty()) return std::nullopt;
    LineByte byte = received_.front();
    received_.pop_front();
    return byte;
  }

  bool IsHostDevice() const override { return true; }

  void Shutdown() override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    Release();
    CancelRead();
    CloseHandle(handle_);
    CloseHandle(readEvent_);
    CloseHandle(writeEvent_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  // Opened when the driver first sets the port up, never earlier.
  bool Open() {
    if (handle_ != INVALID_HANDLE_VALUE) return true;
    if (failed_) return false;
    failed_ = true;
    HANDLE handle = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      Report("cannot open", GetLastError());
      return false;
    }
    original_.DCBlength = sizeof original_;
    if (!GetCommState(handle, &original_) || !GetCommTimeouts(handle, &originalTimeouts_)) {
      Report("is not a serial port", GetLastError());
      CloseHandle(handle);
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

  void Report(const char* what, DWORD error) const {
    std::fprintf(stderr, "%s %s (%s); the port has nothing attached\n", path_.c_str(), what,
                 windows::ErrorText(error).c_str());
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
      Take(got);
    }
    StartRead();
  }

  void StartRead() {
    while (!readPending_ && !hungUp_) {
      read_ = OVERLAPPED{};
      read_.hEvent = readEvent_;
      DWORD got = 0;
      if (ReadFile(handle_, buffer_, sizeof buffer_, &got, &read_)) {
        GetOverlappedResult(handle_, &read_, &got, FALSE);
        Take(got);
        if (got == 0) ResetEvent(readEvent_);
        if (got < sizeof buffer_) return;  // the driver's buffer is empty
        continue;
      }
      if (GetLastError() == ERROR_IO_PENDING) {
        readPending_ = true;
      } else {
        HangUp();
      }
    }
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

  // Bytes from one read; line errors that the driver saw are marked on them.
  void Take(DWORD got) {
    if (got == 0) return;
    DWORD errors = 0;
    bool haveErrors = ClearCommError(handle_, &errors, nullptr) != 0;
    for (DWORD i = 0; i < got; ++i) received_.push_back(LineByte{buffer_[i], false, false});
    if (haveErrors) {
      received_.back().framingError = (errors & (CE_FRAME | CE_RXPARITY)) != 0;
      received_.back().overrun = (errors & (CE_OVERRUN | CE_RXOVER)) != 0;
    }
  }

  // A port whose device has gone (an unplugged adapter) is no longer read: it
  // would report itself ready forever.
  void HangUp() {
    hungUp_ = true;
    readPending_ = false;
    windows::RemoveLineWaitHandle(readEvent_);
  }

  std::string path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE readEvent_ = nullptr;
  HANDLE writeEvent_ = nullptr;
  DCB original_{};
  COMMTIMEOUTS originalTimeouts_{};
  bool failed_ = false;
  bool configured_ = false;
  bool readPending_ = false;
  bool hungUp_ = false;
  OVERLAPPED read_{};
  // One byte per read: Wine completes a pending read only once its whole
  // buffer is filled, whatever the timeouts say; a real port returns at the
  // first byte either way. A byte already waiting completes the next read at once.
  uint8_t buffer_[1] = {};
  std::deque<LineByte> received_;
};

}  // namespace

std::unique_ptr<SerialLine> OpenHostSerialLine(const std::string& path) {
  if (!DeviceExists(path)) return nullptr;
  return std::make_unique<WindowsSerialLine>(path);
}

}  // namespace platform
