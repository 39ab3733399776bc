// Small Intel HEX fixtures for the reader, the memory tests and the
// benchmarks: records with their checksums, and data whose bytes tell their
// address so that a misplaced byte shows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"

namespace hex_fixtures {

inline std::string Record(uint16_t address, uint8_t type, const std::vector<uint8_t>& data) {
  uint8_t sum = static_cast<uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
  std::string line =
      ":" + ByteToHex(static_cast<uint8_t>(data.size())) + WordToHex(address) + ByteToHex(type);
  for (uint8_t value : data) {
    line += ByteToHex(value);
    sum = static_cast<uint8_t>(sum + value);
  }
  return line + ByteToHex(static_cast<uint8_t>(0x100 - sum));
}

inline uint8_t PatternByte(uint32_t address) {
  return static_cast<uint8_t>(address ^ (address >> 8) ^ (address >> 16) ^ 0x5A);
}

inline std::vector<uint8_t> Pattern(uint32_t address, std::size_t count) {
  std::vector<uint8_t> bytes;
  for (std::size_t k = 0; k < count; ++k)
    bytes.push_back(PatternByte(address + static_cast<uint32_t>(k)));
  return bytes;
}

// Data records of 16 bytes (the last one shorter) covering [start, start + count)
// within one 64 KB segment.
inline std::vector<std::string> DataRun(uint16_t start, std::size_t count, uint32_t base = 0) {
  std::vector<std::string> lines;
  for (std::size_t done = 0; done < count; done += 16) {
    const uint16_t address = static_cast<uint16_t>(start + done);
    lines.push_back(
        Record(address, 0, Pattern(base + address, std::min<std::size_t>(16, count - done))));
  }
  return lines;
}

inline const std::string EndRecord = ":00000001FF";
inline const std::string SecondSegment = ":020000040100F9";

// A whole file's lines: the records, then the end-of-file record.
inline std::vector<std::string> Ended(std::vector<std::string> records) {
  records.push_back(EndRecord);
  return records;
}

inline std::string Text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace hex_fixtures
