// A free-running clock of 4 µs ticks, for the time limits of every wait.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#define CLOCK_TICKS_PER_MS 250u

void ClockInit(void);
uint32_t ClockTicks(void);

// A moment some milliseconds from now, and whether it has passed.
uint32_t DeadlineAfterMs(uint16_t ms);
bool DeadlinePassed(uint32_t deadline);

// Waits out the given time (for waits that have no event to poll).
void WaitMs(uint16_t ms);
