// tarvik's command line: the job, its switches and bits, the chip's entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace tarvik {

// Turns the arguments into the job and reads the chip's entry of FEATURE.CFG.
void ParseCommandLine();
// The same for a given list of words: the chip name first, then the switches.
void ParseArguments(const std::vector<std::string>& arguments);

// Reads FEATURE.CFG on until a line contains part or the file ends; the last
// line read stays in FeatureLine.
void ReadUntilLineWith(std::string_view part);

}  // namespace tarvik
