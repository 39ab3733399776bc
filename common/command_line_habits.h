// The habits of a Unix command line that both programs keep beside their own
// command line: --help and -h, --version, and the database's closest chip
// names on stderr after a name it does not hold.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// True for an upper-cased first argument that asks for the help pages: "?",
// "--HELP" or "-H".
bool IsHelpWord(std::string_view upperCased);

// True when the first argument is --version (in any case, as every switch).
bool VersionRequested();

// The chip names of a database: the words of its "DEVICE" lines, in order.
std::vector<std::string> DatabaseChipNames(const std::string& databasePath);

// The few names closest to typed: those at the least edit distance and those
// that share the longest beginning with it (at least three characters), the
// closest first; empty when no name is near.
std::vector<std::string> ClosestChipNames(const std::vector<std::string>& names,
                                          std::string_view typed);

// One stderr line "PROGRAM: closest names in FEATURE.CFG: A, B" after the
// console's " Нет такого кристалла в списке!"; nothing when none is near.
void ReportClosestChipNames(const std::string& databaseDir, const std::string& chipName);
