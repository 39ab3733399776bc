// Process start and end: arguments, environment, exit, the fatal runtime
// error, signals, and the restoration of the terminal and the ports on every
// way out.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/serial_line.h"

namespace platform {

// Builds the line for a TARVIK_COMn value "emu:OPTIONS" (the options part);
// the programs pass the emulated box's factory.
using EmulatorFactory = std::unique_ptr<SerialLine> (*)(std::string_view options, int comNumber);

// Reads the arguments and TARVIK_COM1..4, attaches the lines, decides between
// real and virtual time, puts a terminal on standard input into raw mode and
// installs the signal handlers.
void Start(int argc, char** argv, EmulatorFactory emulator);

// Called on an abnormal end (signal, fatal error) before the lines are shut
// down; the serial driver closes its open port here.
void SetEmergencyClose(void (*close)());

// Called in place of the process exit once everything is restored (Halt, the
// fatal runtime error, a signal). Only the fuzz targets set it: theirs throws
// back to the fuzzer's loop, which goes on with the next input.
void SetEndHook(void (*hook)(int code));

// What a run that a signal ends now leaves on the chip, for the stderr line
// of that end ("the chip may be partly written"); empty: nothing to say.
// What the read file was left as is added by the file layer.
void SetSignalEndNote(std::string note);

// Output not complete yet (the file layer's read file, until it is
// committed): every way out of the run calls discard, after the ports and
// the terminal are back; an end by a signal first asks note what the run
// leaves of it ("out.hex was not changed"; empty: nothing open). The file
// layer sets both when it starts such a file.
void SetUnfinishedOutput(std::string (*note)(), void (*discard)());

// The program's name for stderr lines: the base name of argv[0].
std::string ProgramName();

}  // namespace platform

// DOS-style access to the command line: ParamCount arguments, ParamStr(1..n).
int ParamCount();
std::string ParamStr(int index);

// Ends the process with code after restoring the ports and the terminal.
[[noreturn]] void Halt(int code);
