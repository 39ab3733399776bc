// The lines behind the four COM ports as the rest of the platform layer sees
// them: what is due on them, what the host waits watch, and their shutdown.
// virtual_pc.cpp keeps them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/serial_line.h"

namespace platform {

// The earliest time at which some line will have a byte, if any line knows.
bool NextLineEvent(uint64_t& atUs);
// Lines with a descriptor for poll(2) to watch.
std::size_t WatchedLines(std::array<SerialLine*, 4>& lines);
// Gathered bytes leave before every wait for input.
void FlushLines();
// The far end of a port that the driver has open has gone: every wait on
// that port ends at once, as if ESC had been pressed.
bool OpenPortHungUp();
void ShutdownLines();

}  // namespace platform
