#pragma once

#include <memory>
#include <string>

#include "platform/serial_line.h"

namespace platform {

// Opens a host serial device without changing it; nullptr when it cannot be
// opened or is not a terminal device (the port then has nothing attached).
std::unique_ptr<SerialLine> OpenHostSerialLine(const std::string& path);

}  // namespace platform
