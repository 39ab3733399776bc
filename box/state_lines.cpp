/*
 * Turns chip memory into lines of hexadecimal text and parses such lines back. The writer drops
 * rows that are entirely blank and the reader touches just the bytes a line names, so memory must
 * already hold the blank value before its lines are read.
 */
#include "box/state_lines.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace box {
namespace {

// Eight digits fill 32 bits, so the length limit keeps result from wrapping; "1fF" runs 1, 31,
// 511. On failure value is left unchanged.
bool ParseHex(const std::string& token, uint32_t maxValue, uint32_t& value) {
  if (token.empty() || token.size() > 8) return false;
  uint32_t result = 0;
  for (char c : token) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return false;
    result = result * 16 + static_cast<uint32_t>(digit);
  }
  if (result > maxValue) return false;
  value = result;
  return true;
}

}  // namespace

void WriteMemoryLines(std::ostream& out, std::string_view tag, std::span<const uint8_t> memory,
                      uint8_t blank) {
  for (std::size_t base = 0; base < memory.size(); base += 16) {
    std::span<const uint8_t> row =
        memory.subspan(base, std::min<std::size_t>(16, memory.size() - base));
    if (std::all_of(row.begin(), row.end(), [blank](uint8_t b) { return b == blank; })) continue;
    char address[24];
    // Six digits are a minimum width: 16 gives 000010, and larger addresses simply grow.
    std::snprintf(address, sizeof address, "%06zX", base);
    out << tag << ' ' << address;
    for (uint8_t b : row) {
      char text[8];
      std::snprintf(text, sizeof text, " %02X", static_cast<unsigned>(b));
      out << text;
    }
    out << '\n';
  }
}

bool ReadHexNumber(std::istream& rest, uint32_t maxValue, uint32_t& value) {
  std::string token;
  return static_cast<bool>(rest >> token) && ParseHex(token, maxValue, value);
}

// Bytes stored before a bad token stay in memory when this returns false.
bool ReadMemoryLine(std::istream& rest, std::span<uint8_t> memory) {
  uint32_t address = 0;
  if (!ReadHexNumber(rest, 0xFFFFFFFF, address)) return false;
  std::string token;
  while (rest >> token) {
    uint32_t value = 0;
    // The bound is tested per byte, so an address past the end with no bytes after it still
    // succeeds.
    if (address >= memory.size() || !ParseHex(token, 0xFF, value)) return false;
    memory[address++] = static_cast<uint8_t>(value);
  }
  return true;
}

bool ReadHexBytes(std::istream& rest, std::span<uint8_t> out) {
  for (uint8_t& b : out) {
    uint32_t value = 0;
    if (!ReadHexNumber(rest, 0xFF, value)) return false;
    b = static_cast<uint8_t>(value);
  }
  std::string extra;
  return !(rest >> extra);
}

}  // namespace box
