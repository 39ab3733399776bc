// The Windows RunProgram: the built .exe started with CreateProcess, keys on
// a pipe as standard input, standard output and error collected from pipes.
#include "tests/support/run_program.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/made_dirs.h"

namespace testing_support {

std::string MakeTempDir() {
  static std::atomic<int> counter{0};
  char base[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof base, base);
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPath failed");
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string path = std::string(base) + "tarvik-test-" + std::to_string(GetCurrentProcessId()) +
                       "-" + std::to_string(counter++);
    if (CreateDirectoryA(path.c_str(), nullptr)) {
      RemoveWhenTestsEnd(path);
      return path;
    }
  }
  throw std::runtime_error("CreateDirectory failed");
}

namespace {

// Quotes one argument the way the C runtime's command-line parser reads it back.
std::string Quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

// The end that the child gets is inheritable, the one we keep is not.
Pipe MakePipe(bool childReads) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Pipe pipe;
  if (!CreatePipe(&pipe.read, &pipe.write, &inherit, 0)) throw std::runtime_error("CreatePipe");
  SetHandleInformation(childReads ? pipe.write : pipe.read, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

void Drain(HANDLE from, std::string& into) {
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    into.append(buffer, got);
  }
}

std::string ParentVariable(const char* name) {
  char value[32768];
  DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

}  // namespace

ProgramResult RunProgram(const ProgramRun& run) {
  // Ctrl-C and Ctrl-Break are tried through Wine's console in
  // scripts/test-windows.sh; no test here sends them.
  if (run.signalNumber != 0) throw std::logic_error("RunProgram on Windows sends no signals");
  std::map<std::string, std::string> env = {{"TARVIKDIR", DataDir()}};
  // What any Windows program needs from its environment to start.
  for (const char* name : {"SystemRoot", "SystemDrive", "TEMP", "TMP", "PATH"}) {
    std::string value = ParentVariable(name);
    if (!value.empty()) env[name] = value;
  }
  for (int n = 1; n <= 4; ++n) env["TARVIK_COM" + std::to_string(n)] = "none";
  for (const auto& [name, value] : run.env) env[name] = value;
  std::string block;
  for (const auto& [name, value] : env) {
    if (value != "<unset>") block += name + "=" + value + '\0';
  }
  block += '\0';

  std::string path =
      run.executable.empty() ? BuildDir() + "/" + run.program + ".exe" : run.executable;
  std::string commandLine = Quoted(path);
  for (const std::string& arg : run.args) commandLine += " " + Quoted(arg);

  Pipe in = MakePipe(true), out = MakePipe(false), err = MakePipe(false);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.read;
  startup.hStdOutput = out.write;
  startup.hStdError = err.write;
  PROCESS_INFORMATION process{};
  // Wine, with several test programs starting processes at once, now and then
  // fails a start with ERROR_INTERNAL_ERROR before the program runs at all:
  // that start is tried again.
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, block.data(),
                       run.workDir.empty() ? nullptr : run.workDir.c_str(), &startup, &process)) {
      error = ERROR_SUCCESS;
      break;
    }
    error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR) break;
    std::fprintf(stderr, "CreateProcess %s: internal error, trying again\n", path.c_str());
    Sleep(200);
  }
  if (error != ERROR_SUCCESS) {
    throw std::runtime_error("CreateProcess " + path + " failed: " + std::to_string(error));
  }
  CloseHandle(in.read);
  CloseHandle(out.write);
  CloseHandle(err.write);

  ProgramResult result;
  std::thread outReader(Drain, out.read, std::ref(result.out));
  std::thread errReader(Drain, err.read, std::ref(result.err));
  // Keys first; the program takes them when it polls.
  std::thread keyWriter([&] {
    DWORD written = 0;
    if (!run.keys.empty()) {
      ::WriteFile(in.write, run.keys.data(), static_cast<DWORD>(run.keys.size()), &written,
                  nullptr);
    }
    CloseHandle(in.write);
  });

  const auto timeoutMs = static_cast<DWORD>(run.timeoutSeconds) * 1000;
  bool killed = false;
  if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    killed = true;
  }
  keyWriter.join();
  outReader.join();
  errReader.join();
  CloseHandle(out.read);
  CloseHandle(err.read);
  DWORD code = 0;
  if (!killed && GetExitCodeProcess(process.hProcess, &code))
    result.exitCode = static_cast<int>(code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return result;
}

}  // namespace testing_support
