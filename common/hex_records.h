// The record level of Intel HEX that both programs share: one line decoded
// and checksummed, the extended-address reading, the readers' messages and
// checksum dialogue, and the end of a read file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos_file.h"

struct HexRecord {
  uint8_t Count = 0;
  uint16_t Address = 0;
  uint8_t Type = 0;
  uint8_t Data[255] = {};
  // The low 8 bits of the sum over the whole record are 0.
  bool ChecksumGood = false;
};

// veltar rings the bell with the reader's messages and sets the checksum
// report apart; tarvik does neither.
struct HexVoice {
  bool Bell = false;
};

// Set by the user's answer to the checksum dialogue; kept for the run.
extern bool IgnoreChecksum;

// Decodes one line into record. A line that is empty, does not begin with
// ':', is shorter than 3 characters or is too short for its byte count and
// checksum is reported as the format error (StopFlag, +128): false.
bool DecodeHexRecord(const std::string& line, HexRecord& record, HexVoice voice);
void ReportHexFormatError(HexVoice voice);
// The input file did not open: the message in light red, StopFlag, +128.
void ReportHexOpenError(HexVoice voice);
// The base of a type-02 or type-04 record's value. Type 04 below 0x0100 is
// the usual upper half of a linear address; from 0x0100 on it is our own
// writers' value in units of 256 bytes.
uint32_t ExtendedBaseOf(uint8_t type, uint16_t value);

// Data of a file that lands where the file already put data: the line of
// the first record that does, the run of its bytes that do, and how many
// more bytes elsewhere in the file do too.
struct HexOverlap {
  uint32_t Line = 0;  // 1 for the first line of the file; 0: no overlap
  uint32_t Address = 0;
  uint32_t Count = 0;
  uint32_t OtherBytes = 0;
  bool LaterKept = false;  // the later bytes replace the earlier ones
};
// Said once per file on stderr, after a load that went through: the console
// and the exit status stay as they are.
void ReportHexOverlap(const std::string& fileName, const HexOverlap& overlap);

// A new file: the checksum value of the exit status may be added again.
void StartHexLoad();
// A record whose checksum failed, unless IgnoreChecksum: the report with the
// line, StopFlag, 1 added once per load, and the question whether to stop
// (YES answers it yes, so bad data is never taken without the user). Going
// on clears StopFlag and offers to ignore further errors.
void ReportChecksumError(const std::string& line, HexVoice voice);

// Unless StopFlag, the end record, the file in its target's place and the
// success line; after a failure the file is thrown away (see
// DosTextFile::CreateReplacing).
void EndReadFile(DosTextFile& file);
