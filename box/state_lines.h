// The text lines in which the chips keep their contents between runs:
// "TAG ADDRESS BYTES..." with hexadecimal numbers, 16 bytes a line, lines
// that hold only the blank value left out.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <span>
#include <string_view>

namespace box {

void WriteMemoryLines(std::ostream& out, std::string_view tag, std::span<const uint8_t> memory,
                      uint8_t blank);
// Reads "ADDRESS BYTES..." (the rest of a line) into memory; false when the
// line is malformed or reaches outside.
bool ReadMemoryLine(std::istream& rest, std::span<uint8_t> memory);
// Reads exactly out.size() hexadecimal bytes and nothing more.
bool ReadHexBytes(std::istream& rest, std::span<uint8_t> out);
// One hexadecimal number up to the given value.
bool ReadHexNumber(std::istream& rest, uint32_t maxValue, uint32_t& value);

}  // namespace box
