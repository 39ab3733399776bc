// Runs one of the built programs as a user would: arguments, environment,
// keys on standard input (a pipe), and collects the console text and the
// exit code.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramRun {
  std::string program;  // "tarvik", "veltar", "veltar-plain", "tarvik-box"
  std::vector<std::string> args;
  // Added to a clean environment; TARVIK_COM1..4 default to "none" and
  // TARVIKDIR to the build's data directory unless given here. A value of
  // "<unset>" removes the variable.
  std::map<std::string, std::string> env;
  std::string keys;  // bytes on standard input
  int timeoutSeconds = 60;
  // When set, this signal is sent to the program once its output holds
  // signalAfter (and then signalDelayMs more have passed).
  int signalNumber = 0;
  std::string signalAfter{};
  int signalDelayMs = 0;
  // Or, in place of the signal, this is done at that moment (the far end of
  // the program's serial device goes away, say).
  std::function<void()> actionAfter{};
  // Then (after the signal or the action) these keys are typed, and the
  // input ends unless it is kept open.
  std::string keysAfter{};
  // The program's path when it is not the build's (an installed copy), and
  // the directory it starts in when not the test's own.
  std::string executable{};
  std::string workDir{};
  // When set, no file the program writes may grow beyond this many bytes
  // (RLIMIT_FSIZE): a write past it fails, as on a full disk. Linux only.
  long fileSizeLimit = 0;
  // Standard descriptors (0..2) that the program starts with closed.
  std::vector<int> closedDescriptors{};
  // Standard input from this file (the null device, say) in place of the
  // pipe of keys; or the pipe kept open after the keys until the program ends,
  // as a writer that has not finished would keep it.
  std::string inputFile{};
  bool keepInputOpen = false;
  // The user (and group) the program runs as, when the test runs as root;
  // -1: the test's own.
  int user = -1;
};

struct ProgramResult {
  int exitCode = -1;  // -1 when killed by the timeout
  std::string out;    // standard output (UTF-8)
  std::string err;
};

ProgramResult RunProgram(const ProgramRun& run);

std::string BuildDir();
std::string SourceDir();
// The build's data directory with a trailing slash, for TARVIKDIR.
std::string DataDir();
// A fresh empty directory for one test's files, under $TMPDIR when it is set;
// it is removed with everything in it when the test program ends.
std::string MakeTempDir();
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);

}  // namespace testing_support
