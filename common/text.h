// Small text and number routines shared by both programs. Strings hold CP866
// bytes; positions in the routines' descriptions count from 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

std::string LastToken(std::string_view line);
std::string UpperCase(std::string_view text);
std::string ByteToHex(uint8_t value);
uint8_t HexPairToByte(char high, char low);
// HexPairToByte of s[i] and s[i + 1], i counted from 1.
uint8_t HexByteAt(std::string_view s, uint8_t i);
std::string WordToHex(uint16_t value);
// A database value: optional blanks, an optional sign, then decimal digits or
// '$' and hexadecimal digits. Anything else, or a value outside the signed
// 32-bit range, sets failed and gives 0.
int32_t ConvertNumber(std::string_view text, bool& failed);
