// The progress indicator of the memory loops: prints on every 32nd call.
#pragma once

#include <cstdint>

void ProgressTick(uint32_t value);
