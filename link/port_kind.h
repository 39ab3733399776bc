// The kind of box the user named for a port (TARVIK_BOX1..4), which decides
// what the search may send there, and the list of the ports' settings.
#pragma once

#include <cstdint>

enum class BoxKind {
  Unset,           // the whole search: F at 115200 and 19200, then S at 19200
  Own,             // the own family: the F probes only
  Standard,        // a standard box at 19200: S and the version query only
  Standard115200,  // the same at 115200
  NotUnderstood,   // a setting that names no kind: nothing is sent there
};

// The kind set for COMn (1..4).
BoxKind PortBoxKind(uint8_t portNumber);

// The kinds TARVIK_BOXn takes, for messages.
extern const char* const BoxKindChoices;

// --list-ports: each COM port's device, its kind setting and whether the
// device exists, one line each on standard output; exit code 0.
int ListPorts();
