// Random sparse Intel HEX files and what they put where, for the tests that
// write a file to the emulated box and compare the chip and a read back with
// it: the end-to-end round trip and its fuzz target. The model of the file is
// kept as the file is made, so it owes nothing to the programs' readers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sparse_hex {

// A choice in [0, bound); 0 when bound is 0. Backed by a seeded generator in
// the tests and by the input bytes in the fuzz target.
using Pick = std::function<uint32_t(uint32_t bound)>;

struct SparseFile {
  std::string text;                   // the file, CR LF lines, end record last
  std::map<uint32_t, uint8_t> bytes;  // its data by absolute address
};

inline std::string HexPair(uint8_t value) {
  const char* digits = "0123456789ABCDEF";
  return {digits[value >> 4], digits[value & 0x0F]};
}

inline std::string RecordLine(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()),
                                static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                                type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  uint8_t sum = 0;
  std::string line = ":";
  for (uint8_t value : bytes) {
    line += HexPair(value);
    sum = static_cast<uint8_t>(sum + value);
  }
  return line + HexPair(static_cast<uint8_t>(0x100 - sum)) + "\r\n";
}

// Runs of random bytes at random places in [0, memorySize), some touching and
// some overlapping others (placed before or after them in the file), short
// and long ones (longer than a block of the reader, so cut inside a word from
// odd starts), in records of random sizes, at times in shuffled order, with
// type-02 segments and type-04 records back to 0 before some of them. Where
// records overlap, the first value of a byte in the file is the one kept.
// The file never gives more bytes than the memory holds, overlapping ones
// counted, so it is never refused as too large.
inline SparseFile MakeSparseFile(const Pick& pick, uint32_t memorySize) {
  const uint32_t mostData = std::min<uint32_t>(6000, memorySize);
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // start, length, in file order
  uint32_t total = 0;
  const uint32_t runCount = 1 + pick(5);
  for (uint32_t r = 0; r < runCount && total < mostData; ++r) {
    uint32_t length = 0;
    switch (pick(4)) {
      case 0:
        length = 1 + pick(8);
        break;
      case 1:
        length = 1 + pick(300);
        break;
      case 2:
        length = 900 + pick(1400);
        break;
      default:
        length = 1 + pick(64);
        break;
    }
    length = std::min({length, memorySize, mostData - total});
    uint32_t start = pick(memorySize - length + 1);
    bool anywhere = false;
    if (!runs.empty()) {
      const auto& [otherStart, otherLength] = runs[pick(static_cast<uint32_t>(runs.size()))];
      switch (pick(6)) {
        case 0:  // right behind another: the reader joins them
          start = otherStart + otherLength;
          break;
        case 1:  // over another's end
          start = otherStart + otherLength - 1 - pick(otherLength);
          anywhere = true;
          break;
        case 2:  // over another's start
          start = otherStart - std::min(otherStart, pick(length));
          anywhere = true;
          break;
        default:
          break;
      }
    }
    if (start + length > memorySize) continue;
    const auto at =
        anywhere ? runs.begin() + pick(static_cast<uint32_t>(runs.size()) + 1) : runs.end();
    runs.emplace(at, start, length);
    total += length;
  }

  SparseFile file;
  struct Piece {
    uint32_t address;
    std::vector<uint8_t> data;
  };
  std::vector<Piece> pieces;
  for (const auto& [start, length] : runs) {
    const uint32_t recordSize = pick(3) == 0 ? 16 : 1 + pick(32);
    for (uint32_t done = 0; done < length; done += recordSize) {
      Piece piece{start + done, {}};
      for (uint32_t k = done; k < std::min(length, done + recordSize); ++k) {
        piece.data.push_back(static_cast<uint8_t>(pick(256)));
      }
      pieces.push_back(std::move(piece));
    }
  }
  if (pick(4) == 0) {
    for (std::size_t k = pieces.size(); k > 1; --k)
      std::swap(pieces[k - 1], pieces[pick(static_cast<uint32_t>(k))]);
  }
  uint32_t base = 0;
  for (const Piece& piece : pieces) {
    const uint32_t end = piece.address + static_cast<uint32_t>(piece.data.size());
    const uint32_t choice = pick(6);
    if (choice == 0) {
      // A segment at or below the record, by 16 bytes.
      const uint16_t segment = static_cast<uint16_t>(pick(piece.address / 16 + 1));
      base = uint32_t{segment} * 16;
      file.text +=
          RecordLine(0x02, 0, {static_cast<uint8_t>(segment >> 8), static_cast<uint8_t>(segment)});
    } else if (choice == 1 || piece.address < base || end - base > 0x10000) {
      base = 0;
      file.text += RecordLine(0x04, 0, {0x00, 0x00});
    }
    file.text += RecordLine(0x00, static_cast<uint16_t>(piece.address - base), piece.data);
    // The first value of each byte in the file is the one kept.
    for (std::size_t k = 0; k < piece.data.size(); ++k) {
      file.bytes.emplace(piece.address + static_cast<uint32_t>(k), piece.data[k]);
    }
  }
  file.text += ":00000001FF\r\n";
  return file;
}

// The chip after the file was written over an erased one.
inline std::vector<uint8_t> WrittenMemory(const SparseFile& file, std::size_t size) {
  std::vector<uint8_t> memory(size, 0xFF);
  for (const auto& [address, value] : file.bytes) {
    if (address < size) memory[address] = value;
  }
  return memory;
}

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The memory a read file describes (0xFF where it says nothing), from its data
// records and its extended-address records; false unless every line is a
// well-formed record with a good checksum and the end record comes last.
inline bool ReadFileMemory(std::string_view text, std::size_t size, std::vector<uint8_t>& memory) {
  memory.assign(size, 0xFF);
  uint32_t base = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 11 || line[0] != ':' || line.size() % 2 == 0) return false;
    std::vector<uint8_t> bytes;
    uint8_t sum = 0;
    for (std::size_t k = 1; k < line.size(); k += 2) {
      const int high = HexDigit(line[k]), low = HexDigit(line[k + 1]);
      if (high < 0 || low < 0) return false;
      bytes.push_back(static_cast<uint8_t>(high << 4 | low));
      sum = static_cast<uint8_t>(sum + bytes.back());
    }
    if (sum != 0 || bytes.size() != std::size_t{bytes[0]} + 5) return false;
    const uint32_t address = static_cast<uint32_t>(bytes[1] << 8 | bytes[2]);
    const uint8_t type = bytes[3];
    if (type == 0x01) return text.empty();
    if ((type == 0x02 || type == 0x04) && bytes[0] == 2) {
      const uint32_t value = static_cast<uint32_t>(bytes[4] << 8 | bytes[5]);
      base = type == 0x02 ? value * 16 : (value < 0x0100 ? value << 16 : value << 8);
    } else if (type == 0x00) {
      for (std::size_t k = 0; k < bytes[0]; ++k) {
        const uint32_t at = base + address + static_cast<uint32_t>(k);
        if (at >= size) return false;
        memory[at] = bytes[4 + k];
      }
    } else {
      return false;
    }
  }
  return false;  // no end record
}

}  // namespace sparse_hex
