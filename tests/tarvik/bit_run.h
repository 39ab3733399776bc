// Bit runs of tarvik against the emulated box with a database of their own:
// the instructions a run sent and the lines it printed.
#pragma once

#include <string>
#include <vector>

#include "tests/support/memory_run.h"
#include "tests/support/run_program.h"

namespace bit_run {

// Entries for the bit tests: codes and signatures as the box knows the chips,
// bit lists with the cases the report has to get right.
inline const char* const BitDatabase =
    "DEVICE ATMEGA8\n"
    "  own code: $23\n  standard code: $76\n  fuse class: 5\n  flash bytes: 8192\n"
    "  eeprom bytes: 512\n  b argument: 7\n  program word bits: 16\n  page mask: 63\n"
    "PAGES\n"
    "CKSEL0: 0\n"
    "BODEN: 6\n"
    "EIGHT: 8\n"
    "NINE: 9\n"
    "BOOTRST: 10\n"
    "no colon 12\n"
    "SPIEN: 15\n"
    "WDTON: 16\n"
    "RSTDISBL: 17\n"
    "EIGHTEEN: 18\n"
    "SIGN 1E 93 07\n"
    "DEVICE ATMEGA16\n"
    "  own code: $24\n  standard code: $74\n  fuse class: 5\n  flash bytes: 16384\n"
    "  eeprom bytes: 512\n  b argument: 7\n  program word bits: 16\n  page mask: 127\n"
    "PAGES\n"
    "CKSEL0: 0\n"
    "SPIEN: 5\n"
    "SIGN 1E 94 03\n"
    "DEVICE AT90S2323\n"
    "  own code: $03\n  standard code: $48\n  fuse class: 2\n  flash bytes: 2048\n"
    "  eeprom bytes: 128\n  b argument: 4\n  program word bits: 16\n  page mask: 0\n"
    "PAGES\n"
    "FSTRT: 0\n"
    "SPIEN: 5\n"
    "LB2: 6\n"
    "LB1: 7\n"
    "EIGHT: 8\n"
    "SIGN 1E 91 02\n"
    "DEVICE AT90S4433\n"
    "  own code: $06\n  standard code: $30\n  fuse class: 3\n  flash bytes: 4096\n"
    "  eeprom bytes: 256\n  b argument: 4\n  program word bits: 16\n  page mask: 0\n"
    "PAGES\n"
    "CKSEL0: 0\n"
    "\n"
    "JUNK: none\n"
    "SPIEN: 5\n"
    "SIGN 1E 92 03\n"
    "DEVICE ATMEGA161L\n"
    "  own code: $21\n  standard code: $60\n  fuse class: 4\n  flash bytes: 16384\n"
    "  eeprom bytes: 512\n  b argument: 4\n  program word bits: 16\n  page mask: 127\n"
    "PAGES\n"
    "CKSEL0: 0\n"
    "SPIEN: 5\n"
    "SIGN 1E 94 01\n"
    "DEVICE ATTINY15L\n"
    "  own code: $12\n  standard code: $56\n  fuse class: 4\n  flash bytes: 1024\n"
    "  eeprom bytes: 64\n  b argument: 4\n  program word bits: 16\n  page mask: 0\n"
    "PAGES\n"
    "RSTDISBL: 4\n"
    "SPIEN: 5\n"
    "SIGN 1E 90 06\n"
    "DEVICE AT90S8515\n"
    "  own code: $08\n  standard code: $38\n  fuse class: 1\n  flash bytes: 8192\n"
    "  eeprom bytes: 512\n  b argument: 4\n  program word bits: 16\n  page mask: 0\n"
    "PAGES\n"
    "SIGN 1E 93 01\n"
    // The AT90S8515 again under fuse classes that select nothing.
    "DEVICE CLASSNONE\n"
    "  own code: $08\n  standard code: $38\n  fuse class: 0\n  flash bytes: 8192\n"
    "  eeprom bytes: 512\n  b argument: 4\n  program word bits: 16\n  page mask: 0\n"
    "PAGES\n"
    "SIGN 1E 93 01\n"
    "DEVICE CLASSSIX\n"
    "  own code: $08\n  standard code: $38\n  fuse class: 6\n  flash bytes: 8192\n"
    "  eeprom bytes: 512\n  b argument: 4\n  program word bits: 16\n  page mask: 0\n"
    "PAGES\n"
    "SIGN 1E 93 01\n"
    // An entry without PAGES: the report takes the next entry's list.
    "DEVICE NOPAGES\n"
    "  own code: $03\n  standard code: $48\n  fuse class: 2\n  flash bytes: 2048\n"
    "  eeprom bytes: 128\n  b argument: 4\n  program word bits: 16\n  page mask: 0\n"
    "SIGN 1E 91 02\n"
    "DEVICE AT89S53\n"
    "  own code: $31\n  standard code: $87\n  fuse class: 1\n  flash bytes: 12288\n"
    "  eeprom bytes: 0\n  b argument: 2\n  program word bits: 8\n  page mask: 0\n"
    "PAGES\n"
    "NEXTLIST: 3\n"
    "SIGN\n";

struct Result {
  int exitCode = -1;
  std::string out;
  std::vector<std::string> bits;  // the ';', 'l' and ':' commands but the signature reads
  std::vector<memory_run::Exchange> wire;
};

// One run against the chip of box (its state kept in the box's directory),
// with database as FEATURE.CFG (empty: the shipped database).
inline Result Run(const memory_run::BoxRun& box, const std::vector<std::string>& args,
                  const std::string& database = BitDatabase, const std::string& keys = "",
                  const std::string& extraOptions = "") {
  std::map<std::string, std::string> env;
  if (!database.empty()) {
    testing_support::WriteFile(box.Path("FEATURE.CFG"), database);
    env["TARVIKDIR"] = box.Dir() + "/";
  }
  memory_run::Result run = box.Run(args, keys, env, extraOptions);
  Result result{run.exitCode, run.out, {}, run.wire};
  for (const memory_run::Exchange& e : run.wire) {
    const std::string& s = e.sent;
    if (s.empty() || s.rfind(": 30 ", 0) == 0) continue;
    if (s[0] == ';' || s[0] == ':' || s[0] == 'l') result.bits.push_back(s);
  }
  return result;
}

}  // namespace bit_run
