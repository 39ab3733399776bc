// Start and end of the process on Windows: arguments, environment, the
// attachment of the COM ports, console control events (Ctrl-C, Ctrl-Break,
// closing the window) and the restoration of everything on every way out.
#include "platform/process.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/host_serial_line.h"
#include "platform/machine.h"
#include "platform/virtual_pc.h"
#include "platform/windows/host_waits.h"

namespace {

std::vector<std::string>& Arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

void (*g_emergencyClose)() = nullptr;
// The control event as the signal number that a Linux run would have got.
volatile LONG g_pendingSignal = 0;
bool g_ending = false;
bool g_endingBySignal = false;
HANDLE g_controlEvent = nullptr;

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

// Runs on a thread of its own: it only marks the event; the main thread ends
// the run at its next poll point, which every wait reaches at once.
BOOL WINAPI OnControl(DWORD controlType) {
  InterlockedCompareExchange(&g_pendingSignal, SignalFor(controlType), 0);
  if (g_controlEvent != nullptr) SetEvent(g_controlEvent);
  if (controlType == CTRL_CLOSE_EVENT || controlType == CTRL_LOGOFF_EVENT ||
      controlType == CTRL_SHUTDOWN_EVENT) {
    // Returning would end the process before the port is put back; the main
    // thread exits while this one waits.
    Sleep(INFINITE);
  }
  return TRUE;
}

[[noreturn]] void OnTerminate() {
  platform::RestoreEverything();
  std::abort();
}

// "COM12" is the Windows port COM12; other names go to CreateFile as given.
std::string DeviceName(const std::string& setting) {
  bool bareComName = setting.size() > 3 && _strnicmp(setting.c_str(), "COM", 3) == 0 &&
                     setting.find_first_not_of("0123456789", 3) == std::string::npos;
  return bareComName ? "\\\\.\\" + setting : setting;
}

std::unique_ptr<platform::SerialLine> LineFor(int comNumber, platform::EmulatorFactory emulator) {
  std::string name = "TARVIK_COM" + std::to_string(comNumber);
  const char* value = std::getenv(name.c_str());
  std::string setting = value != nullptr ? value : "COM" + std::to_string(comNumber);
  if (setting == "none" || setting.empty()) return nullptr;
  if (setting.rfind("emu:", 0) == 0) {
    return emulator != nullptr ? emulator(std::string_view(setting).substr(4), comNumber) : nullptr;
  }
  std::unique_ptr<platform::SerialLine> line = platform::OpenHostSerialLine(DeviceName(setting));
  if (line == nullptr && value != nullptr) {
    std::fprintf(stderr, "%s=%s: no such port; COM%d has nothing attached\n", name.c_str(), value,
                 comNumber);
  }
  return line;
}

[[noreturn]] void EndNow(int code) {
  platform::RestoreEverything();
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace

namespace platform {

namespace windows {
HANDLE ControlEvent() {
  return g_controlEvent;
}
}  // namespace windows

void Start(int argc, char** argv, EmulatorFactory emulator) {
  Arguments().assign(argv, argv + argc);
  g_controlEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (int n = 1; n <= 4; ++n) AttachLine(n, LineFor(n, emulator));
  StartKeyboard();
  std::set_terminate(OnTerminate);
  SetConsoleCtrlHandler(OnControl, TRUE);
  // Waits of a millisecond or two are common (clock reads in busy waits).
  timeBeginPeriod(1);
}

void SetEmergencyClose(void (*close)()) {
  g_emergencyClose = close;
}

void CheckPendingSignal() {
  LONG pending = g_pendingSignal;
  if (pending == 0 || g_ending) return;
  g_endingBySignal = true;
  EndNow(128 + static_cast<int>(pending));
}

// No descriptors on Windows: waits use the control event instead.
int SignalDescriptor() {
  return -1;
}

bool EndingBySignal() {
  return g_endingBySignal;
}

void RestoreEverything() {
  if (g_ending) return;
  g_ending = true;
  if (g_emergencyClose != nullptr) g_emergencyClose();
  ShutdownLines();
  RestoreTerminal();
  timeEndPeriod(1);
}

}  // namespace platform

int ParamCount() {
  return static_cast<int>(Arguments().size()) - 1;
}

std::string ParamStr(int index) {
  if (index < 0 || index >= static_cast<int>(Arguments().size())) return {};
  return Arguments()[static_cast<std::size_t>(index)];
}

std::string GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void Halt(int code) {
  platform::CheckPendingSignal();
  EndNow(code & 0xFF);
}

void FatalFileError(int errorNumber) {
  std::string text =
      " Ошибка выполнения " + std::to_string(errorNumber) + ": " + std::strerror(errorNumber);
  SetTextColor(ColorLightRed);
  platform::FlushConsole();
  ConsoleWrite(Utf8ToCp866(text));
  ConsoleWrite("\n");
  SetTextColor(ColorWhite);
  EndNow(errorNumber & 0xFF);
}
