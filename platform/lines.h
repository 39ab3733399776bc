// The lines behind the four COM ports as the rest of the platform layer sees
// them: what is due on them, their flushing and their shutdown.
// virtual_pc.cpp keeps them.
#pragma once

#include <cstdint>

namespace platform {

// The earliest time at which some line will have a byte, if any line knows.
bool NextLineEvent(uint64_t& atUs);
// Gathered bytes leave before every wait for input.
void FlushLines();
// The far end of a port that the driver has open has gone: every wait on
// that port ends at once, as if ESC had been pressed.
bool OpenPortHungUp();
void ShutdownLines();

}  // namespace platform
