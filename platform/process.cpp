// Start and end of the process: arguments, environment, the attachment of
// the COM ports, signals and the restoration of everything on every way out.
#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/host_serial_line.h"
#include "platform/machine.h"
#include "platform/virtual_pc.h"

namespace {

std::vector<std::string>& Arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

void (*g_emergencyClose)() = nullptr;
void (*g_endHook)(int code) = nullptr;
volatile std::sig_atomic_t g_pendingSignal = 0;
bool g_ending = false;

int g_signalPipe[2] = {-1, -1};
bool g_endingBySignal = false;

extern "C" void OnSignal(int number) {
  int savedErrno = errno;
  g_pendingSignal = number;
  if (g_signalPipe[1] >= 0) {
    char mark = 1;
    ssize_t written = write(g_signalPipe[1], &mark, 1);
    (void)written;
  }
  errno = savedErrno;
}

// Any exception that escapes still puts the port and the terminal back.
[[noreturn]] void OnTerminate() {
  platform::RestoreEverything();
  std::abort();
}

extern "C" void OnTerminalStop(int) {
  int savedErrno = errno;
  platform::SuspendTerminal();
  std::signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  errno = savedErrno;
}

extern "C" void OnContinue(int) {
  int savedErrno = errno;
  std::signal(SIGTSTP, OnTerminalStop);
  platform::ResumeTerminal();
  errno = savedErrno;
}

std::unique_ptr<platform::SerialLine> LineFor(int comNumber, platform::EmulatorFactory emulator) {
  std::string name = "TARVIK_COM" + std::to_string(comNumber);
  const char* value = std::getenv(name.c_str());
  std::string setting = value != nullptr ? value : "/dev/ttyS" + std::to_string(comNumber - 1);
  if (setting == "none" || setting.empty()) return nullptr;
  if (setting.rfind("emu:", 0) == 0) {
    return emulator != nullptr ? emulator(std::string_view(setting).substr(4), comNumber) : nullptr;
  }
  // Opened only when the driver opens the port; whether it makes time real
  // is decided from the name alone.
  return platform::MakeHostSerialLine(setting, value != nullptr);
}

[[noreturn]] void EndNow(int code) {
  platform::RestoreEverything();
  if (g_endHook != nullptr) {
    // The process goes on: the next way out restores everything again.
    g_ending = false;
    g_endingBySignal = false;
    g_endHook(code);
  }
  std::_Exit(code);
}

}  // namespace

namespace platform {

void Start(int argc, char** argv, EmulatorFactory emulator) {
  Arguments().assign(argv, argv + argc);
  for (int n = 1; n <= 4; ++n) AttachLine(n, LineFor(n, emulator));
  StartKeyboard();
  if (pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) g_signalPipe[0] = g_signalPipe[1] = -1;
  std::set_terminate(OnTerminate);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Ctrl-\ ends the run like Ctrl-C: it must not leave the terminal raw.
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(number, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGTSTP, OnTerminalStop);
  std::signal(SIGCONT, OnContinue);
}

void SetEmergencyClose(void (*close)()) {
  g_emergencyClose = close;
}

void SetEndHook(void (*hook)(int code)) {
  g_endHook = hook;
}

void CheckPendingSignal() {
  if (g_pendingSignal == 0 || g_ending) return;
  g_endingBySignal = true;
  EndNow(128 + g_pendingSignal);
}

void EndRunIfSignalPending() {
  CheckPendingSignal();
}

std::string ProgramName() {
  if (Arguments().empty()) return "tarvik";
  const std::string& path = Arguments().front();
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int SignalDescriptor() {
  return g_signalPipe[0];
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
