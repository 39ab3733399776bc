/*
 * Turns text into numbers and back, and picks lines apart, with no shared state. Formatting builds
 * upward from one nibble to a byte to a word, high part first. Parsing signals failure through a
 * flag, because 0 is also a valid result.
 */
#include "common/text.h"

std::string LastToken(std::string_view line) {
  // The last character is never the separator; a line without any gives the
  // whole line.
  std::size_t i = line.size();
  while (i > 1) {
    --i;
    char c = line[i - 1];
    if (c == ' ' || c == '\t' || c == ':') return std::string(line.substr(i));
  }
  return std::string(line);
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters change; CP866 Cyrillic bytes pass through as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return out;
}

namespace {

char HexDigit(uint8_t n) {
  // 0x37 + 10 is 0x41, 'A', so the digits come out in upper case.
  return static_cast<char>(n < 10 ? 0x30 + n : 0x37 + n);
}

}  // namespace

std::string ByteToHex(uint8_t value) {
  return {HexDigit(static_cast<uint8_t>(value >> 4)), HexDigit(value & 0x0F)};
}

std::string WordToHex(uint16_t value) {
  return ByteToHex(static_cast<uint8_t>(value >> 8)) + ByteToHex(static_cast<uint8_t>(value));
}

int32_t ConvertNumber(std::string_view text, bool& failed) {
  // Set first, so that every early return reports failure.
  failed = true;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == text.size()) return 0;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return 0;
    }
    magnitude = magnitude * base + digit;
    // The limit is one above INT32_MAX to let "-2147483648" through; testing at each digit keeps a
    // long string from overflowing magnitude. The range check below then rejects +2147483648.
    if (magnitude > int64_t{INT32_MAX} + 1) return 0;
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX || value < INT32_MIN) return 0;
  failed = false;
  return static_cast<int32_t>(value);
}
