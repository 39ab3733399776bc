#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Turns the arguments into the job and reads the chip's entry of FEATURE.CFG.
void ParseCommandLine();
// The same for a given list of words: the chip name first, then the switches.
void ParseArguments(const std::vector<std::string>& arguments);

// A database value: optional blanks, an optional sign, then decimal digits or
// '$' and hexadecimal digits. Anything else, or a value outside the signed
// 32-bit range, sets failed and gives 0.
int32_t ConvertNumber(std::string_view text, bool& failed);
