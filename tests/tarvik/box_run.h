// Runs tarvik against emulated boxes on chosen ports, with a small device
// database of its own, and reads back what went over each wire.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/wire_trace.h"

namespace tarvik_test {

using wire_trace::WireCommand;

// A run of tarvik against boxes on several ports, without state files (the
// one-box runs with the chip's state are memory_run::BoxRun).
struct TarvikRun {
  // "{dir}" in an argument stands for the run's directory (with its slash).
  std::vector<std::string> args;
  // COM number -> box options (without "emu:" and without the trace, which is
  // added). Ports not named have nothing attached.
  std::map<int, std::string> boxes;
  std::string keys;
  // FEATURE.CFG text; empty: the small database below; "<none>": no file.
  std::string database;
  // Extra files in the database directory (name -> contents).
  std::map<std::string, std::string> files;
  // Further environment (TARVIK_BOXn, a TARVIK_COMn that is no emulated box).
  std::map<std::string, std::string> env;
};

struct BoxOutcome {
  int exitCode = -1;
  std::string out;
  std::string err;
  std::string dir;  // TARVIKDIR of the run, with a trailing slash
  std::map<int, std::vector<WireCommand>> wires;
  // The commands that the box on port com answered or swallowed, written as
  // wire_trace::CommandText writes them: "T 24", "x", ": 30 FF 02". Bytes
  // that the box did not hear (wrong baud) are left out.
  std::vector<std::string> Commands(int com) const;
};

BoxOutcome RunTarvik(const TarvikRun& run);
BoxOutcome RunTarvik(std::vector<std::string> args, std::map<int, std::string> boxes,
                     std::string keys = "");

// The database of these tests: codes and signatures as the emulated box
// knows the chips; labels in lower case so that switch words find nothing.
extern const char* const SmallDatabase;

// How often part occurs in text.
int CountOf(const std::string& text, const std::string& part);

}  // namespace tarvik_test
