// veltar's command line and its four values from FEATURE.CFG.
#pragma once

#include <string>
#include <vector>

namespace veltar {

// Turns the arguments into the run settings and reads the chip's entry.
void ParseCommandLine();
// The same for a given list of words: the chip name first, then the switches
// and the file name.
void ParseArguments(const std::vector<std::string>& arguments);

}  // namespace veltar
