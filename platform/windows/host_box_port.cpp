// The box's port on Windows: a COM port, one end of a null-modem pair; the
// client (tarvik, veltar, or any other program) opens the other.
#include "platform/host_box_port.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/windows/comm_port.h"
#include "platform/windows/host_waits.h"

namespace platform {
namespace {

// Signalled by Ctrl-C, Ctrl-Break or the console's close: the box stops,
// the state saved.
HANDLE g_stopEvent = nullptr;

BOOL WINAPI OnControl(DWORD controlType) {
  SetEvent(g_stopEvent);
  // Returning from these would end the process at once; the main thread
  // saves the state and ends it.
  if (controlType != CTRL_C_EVENT && controlType != CTRL_BREAK_EVENT) Sleep(INFINITE);
  return TRUE;
}

// A pending cancelled read is waited for at most this long at the end.
constexpr DWORD kCancelWaitMs = 500;
// A port whose read fails is tried again after this pause, not at once.
constexpr DWORD kFailedReadPauseMs = 10;

// "COM12" is the port COM12 (COM10 and above exist only in this form);
// other names go to CreateFile as given.
std::string DeviceName(const std::string& name) {
  const bool bareComName = name.size() > 3 && _strnicmp(name.c_str(), "COM", 3) == 0 &&
                           name.find_first_not_of("0123456789", 3) == std::string::npos;
  return bareComName ? "\\\\.\\" + name : name;
}

class ComPort final : public BoxPort {
 public:
  ComPort(std::string name, HANDLE handle, uint32_t baud)
      : name_(std::move(name)),
        handle_(handle),
        readEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        writeEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        baud_(baud) {
    timeBeginPeriod(1);  // the box's waits are a millisecond or two
  }
  ~ComPort() override {
    if (reading_) {
      CancelIoEx(handle_, &read_);
      WaitForSingleObject(readEvent_, kCancelWaitMs);
    }
    CloseHandle(handle_);
    CloseHandle(readEvent_);
    CloseHandle(writeEvent_);
    timeEndPeriod(1);
  }

  std::string Name() const override { return name_; }

  // The null-modem pair does not tell the other end's settings: the box
  // listens at the rate it was set to, 8 data bits, 2 stop bits.
  LineSettings ClientSettings() override {
    LineSettings settings;
    settings.baud = baud_;
    settings.lineControl = 0x07;
    settings.dtr = settings.rts = true;
    return settings;
  }

  // One overlapped write, so the reply reaches the client in one piece.
  std::size_t Write(const std::string& bytes) override {
    OVERLAPPED write{};
    write.hEvent = writeEvent_;
    ResetEvent(writeEvent_);
    DWORD done = 0;
    if (WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &done, &write)) {
      return done;
    }
    if (GetLastError() != ERROR_IO_PENDING) return 0;
    HANDLE handles[2] = {writeEvent_, g_stopEvent};
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(handle_, &write);  // a client that takes nothing does not hold the stop
    }
    GetOverlappedResult(handle_, &write, &done, TRUE);  // what went before a failure or the cancel
    return done;
  }

  std::optional<std::string> Wait(std::optional<uint64_t> timeoutUs) override {
    if (WaitForSingleObject(g_stopEvent, 0) == WAIT_OBJECT_0) return std::nullopt;
    if (!reading_) {
      // One byte: a read of more stays pending under Wine until all have come.
      DWORD got = 0;
      if (StartRead(1, got)) return WithWaitingBytes(got);
      if (GetLastError() != ERROR_IO_PENDING) {
        if (WaitForSingleObject(g_stopEvent, kFailedReadPauseMs) == WAIT_OBJECT_0) {
          return std::nullopt;
        }
        return std::string();
      }
      reading_ = true;
    }
    const DWORD waitMs =
        timeoutUs ? static_cast<DWORD>(std::min<uint64_t>((*timeoutUs + 999) / 1000, INFINITE - 1))
                  : INFINITE;
    HANDLE handles[2] = {readEvent_, g_stopEvent};
    const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, waitMs);
    if (woke == WAIT_OBJECT_0 + 1) return std::nullopt;
    if (woke != WAIT_OBJECT_0) return std::string();
    reading_ = false;
    DWORD got = 0;
    if (!GetOverlappedResult(handle_, &read_, &got, FALSE)) return std::string();
    return WithWaitingBytes(got);
  }

 private:
  bool StartRead(DWORD count, DWORD& got) {
    ResetEvent(readEvent_);
    read_ = OVERLAPPED{};
    read_.hEvent = readEvent_;
    got = 0;
    return ReadFile(handle_, buffer_, count, &got, &read_) != 0;
  }

  // The first got bytes in buffer_, and those that came with them: the
  // driver says how many wait, so their read ends at once.
  std::string WithWaitingBytes(DWORD got) {
    std::string bytes(buffer_, got);
    DWORD errors = 0;
    COMSTAT status{};
    if (got == 0 || !ClearCommError(handle_, &errors, &status) || status.cbInQue == 0) {
      return bytes;
    }
    DWORD more = 0;
    const DWORD count = std::min<DWORD>(status.cbInQue, sizeof buffer_);
    if (StartRead(count, more) ||
        (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(handle_, &read_, &more, TRUE))) {
      bytes.append(buffer_, more);
    }
    return bytes;
  }

  std::string name_;
  HANDLE handle_;
  HANDLE readEvent_;
  HANDLE writeEvent_;
  uint32_t baud_;
  OVERLAPPED read_{};
  bool reading_ = false;
  char buffer_[256];
};

// The port raw at baud, 8N2, no flow control; reads end at the first byte.
bool SetUpPort(HANDLE handle, uint32_t baud) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle, &dcb)) return false;
  windows::SetRawEightBits(dcb, baud, TWOSTOPBITS);
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!SetCommState(handle, &dcb)) return false;
  // A read ends at the first byte, or after a second with none.
  COMMTIMEOUTS timeouts = windows::FirstByteTimeouts(1000, 0);
  if (!SetCommTimeouts(handle, &timeouts)) return false;
  PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  return true;
}

}  // namespace

const BoxPortTexts& HostBoxPortTexts() {
  static const BoxPortTexts texts{
      "Serves an emulated programmer box on a COM port, on the real clock: one end of\n"
      "a null-modem pair, whose other end the client opens. Prints the port's name\n"
      "and listens there until Ctrl-C or Ctrl-Break.\n",
      "  port=NAME            the COM port to serve: COM5, \\\\.\\COM12 (needed)\n",
      "port=COM5,model=avrisp,chip=ATMEGA8,state=m8.state",
      "port=COM5,model=tarvik,chip=ATMEGA8,state=m8.state", "name the COM port: port=COMn"};
  return texts;
}

std::unique_ptr<BoxPort> OpenHostBoxPort(const std::string& name, uint32_t baud) {
  HANDLE handle = CreateFileA(DeviceName(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE || !SetUpPort(handle, baud)) {
    std::fprintf(stderr, "tarvik-box: cannot open %s: %s\n", name.c_str(),
                 windows::ErrorText(GetLastError()).c_str());
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    return nullptr;
  }
  g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnControl, TRUE);
  return std::make_unique<ComPort>(name, handle, baud);
}

}  // namespace platform
