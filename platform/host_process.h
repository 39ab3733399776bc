// What the start and end of the process need from the host system: its way
// of telling the program to end (signals, console control events) and its
// names for the serial ports. The rest of the process layer is the same on
// every host.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace platform::host {

// The host's part of the start, before the ports are attached: closed
// standard descriptors replaced by the null device (first, so that nothing
// of the program's own takes their numbers), then the handlers for the ways
// a person or the system ends a run.
void StartProcess();
// The signal that asks the run to end (SIGINT's number for Ctrl-C, and so
// on); 0 while none has come.
int PendingSignal();
// The host serial device that COMn (1..4) means when TARVIK_COMn is unset.
std::string DefaultPortDevice(int comNumber);
// The program's name in stderr lines, from the path it was started by.
std::string ProgramBaseName(const std::string& path);
// The running program's own file, for the data installed beside it.
std::filesystem::path ProgramPath(std::error_code& error);

}  // namespace platform::host
