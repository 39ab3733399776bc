// Small text and number routines shared by both programs. Strings hold CP866
// bytes; positions in the routines' descriptions count from 1.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace text_detail {
// The value each character stands for as a hex digit: '0'-'9' and the
// characters after them up to '?', 'A'-'F' onward (less 0x37), and 'a'-'f'
// as the digits they are, since files written by many tools use them. Any
// other character gives what the same arithmetic gives; only its low four
// bits matter in a pair. A table, because a HEX load decodes every byte.
constexpr std::array<uint8_t, 256> kDigitValues = [] {
  std::array<uint8_t, 256> values{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x2A && c <= 0x3F) {
      values[c] = static_cast<uint8_t>(c - 0x30);
    } else if (c >= 'a' && c <= 'f') {
      values[c] = static_cast<uint8_t>(c - 'a' + 10);
    } else {
      values[c] = static_cast<uint8_t>(c - 0x37);
    }
  }
  return values;
}();
}  // namespace text_detail

std::string LastToken(std::string_view line);
std::string UpperCase(std::string_view text);
std::string ByteToHex(uint8_t value);
inline uint8_t HexPairToByte(char high, char low) {
  using text_detail::kDigitValues;
  return static_cast<uint8_t>(16 * kDigitValues[static_cast<uint8_t>(high)] +
                              kDigitValues[static_cast<uint8_t>(low)]);
}
// HexPairToByte of s[i] and s[i + 1], i counted from 1.
inline uint8_t HexByteAt(std::string_view s, uint8_t i) {
  return HexPairToByte(s[i - 1], s[i]);
}
std::string WordToHex(uint16_t value);
// A database value: optional blanks, an optional sign, then decimal digits or
// '$' and hexadecimal digits. Anything else, or a value outside the signed
// 32-bit range, sets failed and gives 0.
int32_t ConvertNumber(std::string_view text, bool& failed);
