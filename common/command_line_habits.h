// The habits of a Unix command line that both programs keep beside their own
// command line: --help and -h, --version, --list, and stderr lines that say
// what the command line did not do as typed (the closest chip names after a
// name the database does not hold, a name found only inside another, words
// without effect).
#pragma once

#include <string>
#include <string_view>

#include "common/device_database.h"

// True for an upper-cased first argument that asks for the help pages: "?",
// "--HELP" or "-H".
bool IsHelpWord(std::string_view upperCased);

// True when the first argument is --version (in any case, as every switch).
bool VersionRequested();

// True when the first argument is --list (in any case).
bool ListRequested();

// True when the first argument is --list-ports (in any case).
bool ListPortsRequested();

// A first argument that looks like an option ("-x", "--word") but is none of
// the programs' own: one stderr line "PROGRAM: unknown option '--versoin'
// (did you mean --version?)" and true. Such a word is never a chip name, so
// the run ends there, before any port is touched.
bool RefuseUnknownOption();

// The stderr line for a first word that is one of the program's switches.
void ReportSwitchAsChipName(const std::string& upperCased);

// True when a typed chip name is too short to be taken as part of a longer
// one (one or two characters) and is not itself a name of the database.
bool TooShortForAChipName(const std::string& databaseDir, const std::string& chipName);

// --list: the chips of the kind, one a line with their memory sizes, on
// standard output; exit code 0, or 128 when the database cannot be opened.
int ListChips(const std::string& databaseDir, ChipKind kind);

// One stderr line "PROGRAM: closest names in FEATURE.CFG: A, B" after the
// console's " Нет такого кристалла в списке!"; nothing when none is near.
void ReportClosestChipNames(const std::string& databaseDir, const std::string& chipName);

// The chip an entry's name line names for the typed name: the word that
// contains it (ATMEGA8 for ATMEGA), for stderr lines.
std::string EntryName(const std::string& chipName, const std::string& nameLine);

// One stderr line "PROGRAM: 'ATMEGA' is taken as ATMEGA8 (...)" when the
// typed name is not a whole word of the line it was found on.
void ReportPartialChipName(const std::string& chipName, const std::string& nameLine);

// One stderr line "PROGRAM: text", after what the console holds.
void SayOnStderr(const std::string& text);

// A typed word for a stderr line: quoted, control characters visible.
std::string Quoted(std::string_view typed);
