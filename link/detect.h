// Finding the programmer box on COM1..COM4 and telling which model it is.
#pragma once

#include <cstdint>
#include <string>

extern bool ProgrammerFound;
extern std::string ProgrammerId;       // CP866
extern std::string ProgrammerVersion;  // CP866, at most 16 characters
// The seven-character model names, rows 1..6 at indices 0..5.
extern const std::string IdTable[6];

// Index of IdTable rows, for the model tests of the programs.
enum IdRow {
  RowTarvik = 0,
  RowAvrBrd = 1,
  RowAvrIsp = 2,
  RowZipper = 3,
  RowTarvikFF = 4,
  RowTarvikLatin = 5
};

void DetectProgrammer(uint8_t portNumber);
void Probe(uint8_t letter);

// The number (1..4) of the port where the programmer was found, 0 otherwise.
extern uint8_t FoundPortNumber;

// The link as a run starts: an open port closed (its UART, interrupt
// controller and vector put back), the driver's state and the detection's
// results cleared. The programs' start, and the tests and fuzz targets
// between runs.
void ResetLinkState();
