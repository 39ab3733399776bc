// The Windows side of the process: console control events (Ctrl-C,
// Ctrl-Break, closing the window, log-off) as the signals a Linux run would
// get, and the Windows port names.
#include "platform/host_process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/signals.h"
#include "platform/windows/host_waits.h"

namespace {

// The control event as the signal number that a Linux run would have got.
volatile LONG g_pendingSignal = 0;
HANDLE g_controlEvent = nullptr;
// The program's own thread, whose blocked write (a stalled pipe reader) the
// control event breaks off, as a signal interrupts a write with EINTR.
HANDLE g_mainThread = nullptr;

// Exit codes as on Linux: Ctrl-C is SIGINT (130), Ctrl-Break the other
// keyboard interrupt like Ctrl-\ (SIGQUIT, 131), a closed console a hang-up
// (SIGHUP, 129), log-off and shut-down a termination (SIGTERM, 143).
constexpr int kSigInt = 2;
constexpr int kSigQuit = 3;
constexpr int kSigHup = 1;
constexpr int kSigTerm = 15;

int SignalFor(DWORD controlType) {
  switch (controlType) {
    case CTRL_C_EVENT:
      return kSigInt;
    case CTRL_BREAK_EVENT:
      return kSigQuit;
    case CTRL_CLOSE_EVENT:
      return kSigHup;
    default:
      return kSigTerm;
  }
}

// Runs on a thread of its own: it marks the event, and the main thread ends
// the run at its next poll point, which every wait reaches at once. A main
// thread held in a call that neither the event nor the cancelled I/O reaches
// (a write to a pipe whose reader stalled, under Wine) is not waited for
// longer than this: the run is ended from here.
constexpr DWORD kMainThreadGraceMs = 1500;

BOOL WINAPI OnControl(DWORD controlType) {
  InterlockedCompareExchange(&g_pendingSignal, SignalFor(controlType), 0);
  if (g_controlEvent != nullptr) SetEvent(g_controlEvent);
  if (g_mainThread != nullptr) CancelSynchronousIo(g_mainThread);
  if (g_mainThread != nullptr &&
      WaitForSingleObject(g_mainThread, kMainThreadGraceMs) == WAIT_TIMEOUT) {
    platform::CheckPendingSignal();
  }
  // Returning would end the process before the port is put back (closing
  // the window, log-off); the main thread exits while this one waits.
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

namespace platform {

namespace windows {
HANDLE ControlEvent() {
  return g_controlEvent;
}
}  // namespace windows

namespace host {

void StartProcess() {
  // stderr lines end with "\n" as the console text does, not with CR LF. A
  // process started without standard error has none to set (its lines are
  // lost, as on the null device); the console treats missing standard input
  // and output the same way.
  if (_fileno(stderr) >= 0) _setmode(_fileno(stderr), _O_BINARY);
  g_controlEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &g_mainThread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  SetConsoleCtrlHandler(OnControl, TRUE);
  // Waits of a millisecond or two are common (clock reads in busy waits);
  // the process's end gives the timer resolution back.
  timeBeginPeriod(1);
}

int PendingSignal() {
  return static_cast<int>(g_pendingSignal);
}

std::string DefaultPortDevice(int comNumber) {
  return "COM" + std::to_string(comNumber);
}

// The base name without ".exe", so that stderr lines read as on Linux.
std::string ProgramBaseName(const std::string& path) {
  std::string name = path;
  std::size_t separator = name.find_last_of("/\\");
  if (separator != std::string::npos) name.erase(0, separator + 1);
  if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0) {
    name.resize(name.size() - 4);
  }
  return name;
}

std::filesystem::path ProgramPath(std::error_code& error) {
  wchar_t path[32768];
  DWORD length = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
  if (length == 0 || length == sizeof path / sizeof path[0]) {
    error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return {};
  }
  return std::filesystem::path(std::wstring(path, length));
}

}  // namespace host

}  // namespace platform
