// A COM port on a host serial device; each host builds it in its own folder.
#pragma once

#include <memory>
#include <string>

#include "platform/serial_line.h"

namespace platform {

// A COM port attached to the host serial device at path. Nothing is opened
// here: the device is opened when the serial driver first programs the UART,
// since opening raises DTR and RTS. The device is held by this run (locked,
// in exclusive mode) while the UART is programmed, and given back with its
// settings as found. A device that cannot be opened, or that another program
// holds, then says why on stderr (quietly, for a port the user did not name,
// when it does not exist or has no hardware behind it) and the port has
// nothing attached.
std::unique_ptr<SerialLine> MakeHostSerialLine(const std::string& path, bool namedByUser);

// Whether path names an existing character device, decided without opening it.
bool NamesHostDevice(const std::string& path);

// The stderr line for a device that cannot be opened (without the newline);
// EBUSY: one that another program holds.
std::string OpenFailureLine(const std::string& program, const std::string& path, int error);

}  // namespace platform
