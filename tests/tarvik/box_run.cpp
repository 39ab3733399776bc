#include "tests/tarvik/box_run.h"

#include "tests/support/run_program.h"
#include "tests/support/wire_trace.h"

namespace tarvik_test {

// BADCHIP's page mask, 12K, is not a number, and ONLYLAST is a name on the last line with no
// values after it. The tests of database failures depend on both, so new entries go in before
// ONLYLAST.
const char* const SmallDatabase =
    "DEVICE ATMEGA16\n"
    "  own code: $24\n"
    "  standard code: $74\n"
    "  fuse class: 5\n"
    "  flash bytes: 16384\n"
    "  eeprom bytes: 512\n"
    "  b argument: 7\n"
    "  program word bits: 16\n"
    "  page mask: 127\n"
    "PAGES\n"
    "SPIEN: 14\n"
    "SIGN 1E 94 03\n"
    "DEVICE AT90S8515\n"
    "  own code: $08\n"
    "  standard code: $38\n"
    "  fuse class: 1\n"
    "  flash bytes: 8192\n"
    "  eeprom bytes: 512\n"
    "  b argument: 4\n"
    "  program word bits: 16\n"
    "  page mask: 0\n"
    "PAGES\n"
    "SIGN 1E 93 01\n"
    "DEVICE AT89S53\n"
    "  own code: $31\n"
    "  standard code: $87\n"
    "  fuse class: 1\n"
    "  flash bytes: 12288\n"
    "  eeprom bytes: 0\n"
    "  b argument: 2\n"
    "  program word bits: 8\n"
    "  page mask: 0\n"
    "SIGN\n"
    "DEVICE ATMEGA32\n"
    "  own code: $25\n"
    "  standard code: $72\n"
    "  fuse class: 5\n"
    "  flash bytes: 32768\n"
    "  eeprom bytes: 1024\n"
    "  b argument: 7\n"
    "  program word bits: 16\n"
    "  page mask: 127\n"
    "PAGES\n"
    "SIGN 1e 95 02\n"
    "DEVICE ATTINY15L\n"
    "  own code: $12\n"
    "  standard code: $56\n"
    "  fuse class: 4\n"
    "  flash bytes: 1024\n"
    "  eeprom bytes: 64\n"
    "  b argument: 4\n"
    "  program word bits: 16\n"
    "  page mask: 0\n"
    "PAGES\n"
    "RSTDISBL: 4\n"
    "SPIEN: 5\n"
    "SIGN 1E 90 06\n"
    "DEVICE BADCHIP\n"
    "  own code: 1\n"
    "  standard code: 2\n"
    "  fuse class: 1\n"
    "  flash bytes: 1024\n"
    "  eeprom bytes: 64\n"
    "  b argument: 4\n"
    "  program word bits: 16\n"
    "  page mask: 12K\n"
    "SIGN 1E 90 01\n"
    "DEVICE ONLYLAST\n";

std::vector<std::string> BoxOutcome::Commands(int com) const {
  std::vector<std::string> result;
  auto wire = wires.find(com);
  if (wire == wires.end()) return result;
  for (const WireCommand& command : wire->second) {
    if (command.sent.empty() || command.note.rfind("dropped", 0) == 0) continue;
    result.push_back(wire_trace::CommandText(command.sent));
  }
  return result;
}

BoxOutcome RunTarvik(const TarvikRun& run) {
  BoxOutcome outcome;
  outcome.dir = testing_support::MakeTempDir() + "/";
  if (run.database != "<none>") {
    testing_support::WriteFile(outcome.dir + "FEATURE.CFG",
                               run.database.empty() ? SmallDatabase : run.database);
  }
  for (const auto& [name, contents] : run.files) {
    testing_support::WriteFile(outcome.dir + name, contents);
  }
  testing_support::ProgramRun program;
  program.program = "tarvik";
  for (std::string arg : run.args) {
    for (std::size_t at = arg.find("{dir}"); at != std::string::npos; at = arg.find("{dir}")) {
      arg.replace(at, 5, outcome.dir);
    }
    program.args.push_back(arg);
  }
  program.keys = run.keys;
  program.env = run.env;
  program.env["TARVIKDIR"] = outcome.dir;
  for (const auto& [com, options] : run.boxes) {
    std::string trace = outcome.dir + "trace" + std::to_string(com) + ".txt";
    program.env["TARVIK_COM" + std::to_string(com)] =
        "emu:" + options + (options.empty() ? "" : ",") + "trace=" + trace;
  }
  testing_support::ProgramResult result = testing_support::RunProgram(program);
  outcome.exitCode = result.exitCode;
  outcome.out = result.out;
  outcome.err = result.err;
  for (const auto& [com, options] : run.boxes) {
    outcome.wires[com] = wire_trace::Read(outcome.dir + "trace" + std::to_string(com) + ".txt");
  }
  return outcome;
}

BoxOutcome RunTarvik(std::vector<std::string> args, std::map<int, std::string> boxes,
                     std::string keys) {
  TarvikRun run;
  run.args = std::move(args);
  run.boxes = std::move(boxes);
  run.keys = std::move(keys);
  return RunTarvik(run);
}

// The search moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace tarvik_test
