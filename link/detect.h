// Finding the programmer box on COM1..COM4 and telling which model it is.
#pragma once

#include <cstdint>
#include <string>

#include "link/box_models.h"

extern bool ProgrammerFound;
extern std::string ProgrammerId;       // CP866
extern std::string ProgrammerVersion;  // CP866, at most 16 characters
// The model detection found, by its row of IdTable: the row whose name
// ProgrammerId is, UnknownModel while it is none.
const BoxModel& ProgrammerModel();

void DetectProgrammer(uint8_t portNumber);
void Probe(uint8_t letter);

// The number (1..4) of the port where the programmer was found, 0 otherwise.
extern uint8_t FoundPortNumber;

// The link as a run starts: an open port closed (its UART, interrupt
// controller and vector put back), the driver's state and the detection's
// results cleared. The programs' start, and the tests and fuzz targets
// between runs.
void ResetLinkState();
