// Start and end of the process: arguments, environment, the attachment of
// the COM ports, the end that a signal asks for, and the restoration of
// everything on every way out. The host's signals are in host_process.h.
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "platform/console.h"
#include "platform/host_process.h"
#include "platform/host_serial_line.h"
#include "platform/keyboard.h"
#include "platform/lines.h"
#include "platform/port_settings.h"
#include "platform/signals.h"
#include "platform/virtual_pc.h"

namespace {

std::vector<std::string>& Arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

void (*g_emergencyClose)() = nullptr;
void (*g_endHook)(int code) = nullptr;
bool g_ending = false;
bool g_endingBySignal = false;
std::string g_signalEndNote;
std::string (*g_unfinishedNote)() = nullptr;
void (*g_discardUnfinished)() = nullptr;

// Any exception that escapes still puts the port and the terminal back.
[[noreturn]] void OnTerminate() {
  platform::RestoreEverything();
  std::abort();
}

std::unique_ptr<platform::SerialLine> LineFor(int comNumber, platform::EmulatorFactory emulator) {
  const std::string name = "TARVIK_COM" + std::to_string(comNumber);
  const bool named = std::getenv(name.c_str()) != nullptr;
  const std::string setting = platform::PortDeviceSetting(comNumber);
  if (named && setting.empty()) {
    // Set but empty is more likely a slip (TARVIK_COM1=$UNSET) than meant:
    // said, and taken as none rather than as the host's default device.
    std::fprintf(stderr, "%s: %s is empty: COM%d is taken as absent\n",
                 platform::ProgramName().c_str(), name.c_str(), comNumber);
    std::fflush(stderr);
  }
  if (setting == "none" || setting.empty()) return nullptr;
  if (setting.rfind("emu:", 0) == 0) {
    return emulator != nullptr ? emulator(std::string_view(setting).substr(4), comNumber) : nullptr;
  }
  // Opened only when the driver opens the port; whether it makes time real
  // is decided from the name alone.
  return platform::MakeHostSerialLine(setting, named);
}

// The numbers are the same on every host: a Windows console event is given
// the number of the signal a Linux run would get. The others come only on
// Linux.
std::string SignalName(int number) {
  switch (number) {
    case 1:
      return "SIGHUP";
    case 2:
      return "SIGINT";
    case 3:
      return "SIGQUIT";
    case 10:
      return "SIGUSR1";
    case 12:
      return "SIGUSR2";
    case 14:
      return "SIGALRM";
    case 15:
      return "SIGTERM";
    case 24:
      return "SIGXCPU";
    case 26:
      return "SIGVTALRM";
    case 27:
      return "SIGPROF";
    case 29:
      return "SIGPOLL";
    default:
      return "signal " + std::to_string(number);
  }
}

// After the restoration: the console line (a progress line, a prompt) is
// ended, so that the shell's next output starts on a line of its own, and
// one stderr line says what ended the run and what it left.
void ReportSignalEnd(int number, const std::string& leaves) {
  platform::EndConsoleLine();
  std::string line = platform::ProgramName() + ": stopped by " + SignalName(number);
  if (!leaves.empty()) line += "; " + leaves;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

[[noreturn]] void EndNow(int code) {
  // What the run leaves is taken before the restoration throws the
  // unfinished read file away.
  std::string leaves;
  const bool bySignal = g_endingBySignal && !g_ending;
  if (bySignal) {
    leaves = g_signalEndNote;
    const std::string file = g_unfinishedNote != nullptr ? g_unfinishedNote() : std::string();
    if (!file.empty()) leaves += (leaves.empty() ? "" : "; ") + file;
  }
  platform::RestoreEverything();
  if (bySignal) ReportSignalEnd(code - 128, leaves);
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
  host::StartProcess();
  for (int n = 1; n <= 4; ++n) AttachLine(n, LineFor(n, emulator));
  StartKeyboard();
  std::set_terminate(OnTerminate);
}

void SetEmergencyClose(void (*close)()) {
  g_emergencyClose = close;
}

void SetEndHook(void (*hook)(int code)) {
  g_endHook = hook;
}

void SetSignalEndNote(std::string note) {
  g_signalEndNote = std::move(note);
}

void SetUnfinishedOutput(std::string (*note)(), void (*discard)()) {
  g_unfinishedNote = note;
  g_discardUnfinished = discard;
}

void CheckPendingSignal() {
  const int pending = host::PendingSignal();
  if (pending == 0 || g_ending) return;
  g_endingBySignal = true;
  EndNow(128 + pending);
}

void EndProcess(int code) {
  EndNow(code);
}

std::string ProgramName() {
  if (Arguments().empty()) return "tarvik";
  return host::ProgramBaseName(Arguments().front());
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
  if (g_discardUnfinished != nullptr) g_discardUnfinished();
}

}  // namespace platform

int ParamCount() {
  return static_cast<int>(Arguments().size()) - 1;
}

std::string ParamStr(int index) {
  if (index < 0 || index >= static_cast<int>(Arguments().size())) return {};
  return Arguments()[static_cast<std::size_t>(index)];
}

void Halt(int code) {
  platform::CheckPendingSignal();
  EndNow(code & 0xFF);
}
