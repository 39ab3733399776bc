// Where the programs find their data files (the device database and the help
// files) and where default output files go. Both results are prefixes glued
// to a file name without a separator, as TARVIKDIR is.
#pragma once

#include <string>

namespace platform {

// TARVIKDIR when it is set. Unset: the current directory when it holds one of
// the data files, else the installed data directory found from the program's
// own location (the data directory beside its bin/, so that an installed tree
// still works when it is moved), else the current directory.
std::string DataDirectory();

// What to add to the stderr line of a data file that cannot be opened: where
// DataDirectory looked, and what to set; it starts with a blank.
std::string DataFileHint();

// Directory of the default read files: TARVIKDIR when it is set, else the
// current directory (an installed data directory is not for writing).
std::string ReadFileDirectory();

}  // namespace platform
