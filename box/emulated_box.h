// The emulated programmer box, as the far end of a COM port's wire.
#pragma once

#include <memory>
#include <string_view>

#include "platform/serial_line.h"

// Builds the box from its option string (box/README.md lists the options).
// On bad options it prints one line to stderr and returns a line that never
// answers, so the port looks like one with nothing attached that listens.
std::unique_ptr<platform::SerialLine> CreateEmulatedBox(std::string_view options, int comNumber);
