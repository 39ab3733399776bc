// What the clock and the waits need from the host system; the rest of the
// clock (virtual time, the time of day, how long a poll point waits) is the
// same on every host.
#pragma once

#include <cstdint>

namespace platform::host {

// A monotonic clock, in microseconds from an arbitrary start.
uint64_t MonotonicUs();
// A monotonic clock of a few milliseconds' grain, cheaper to read, in
// milliseconds from an arbitrary start: for what runs on real time whatever
// the programs' clock (the wire trace's flushes).
uint64_t CoarseMonotonicMs();
// The local time of day, in microseconds after midnight.
uint64_t TimeOfDayUs();
// Blocks until a host line has a byte, a key may be there (when
// watchKeyboard), a signal arrives, or timeoutUs passes (UINT64_MAX: no time
// limit). Burns no processor time while it waits.
void WaitForEvents(uint64_t timeoutUs, bool watchKeyboard);
// Whether a wait with watchKeyboard watches the keyboard now (not once its
// input has ended, a key is held, or piped keys must wait for a quiet line).
bool KeyboardWatched();

}  // namespace platform::host
