// The few words of a list closest to one that was mistyped: for the chip
// names and the options the programs suggest.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The few words closest to typed: those at the least edit distance and those
// that share the longest beginning with it (at least three characters), the
// closest first; empty when no word is near.
std::vector<std::string> ClosestWords(const std::vector<std::string>& words,
                                      std::string_view typed);
