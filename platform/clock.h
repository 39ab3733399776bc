// The clock behind the DOS time of day (clock.cpp): real or virtual time, the
// time of day on it, and when a byte last crossed a line. The time itself is
// read through dos_clock.h; the waits that move it are in poll_point.h.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr uint64_t kDayUs = 24ull * 3600 * 1000000;
inline constexpr uint64_t kHundredthUs = 10000;

// The time of day on the clock in use, in microseconds after midnight.
uint64_t ClockTimeOfDayUs();

// A byte crossed a line at nowUs (NowUs() just read), to tell when the box
// is quiet.
void NoteLineActivity(uint64_t nowUs);
uint64_t LastLineActivityUs();

// Virtual time: move the clock forward to atUs (never backward).
void AdvanceVirtualClock(uint64_t atUs);
// Virtual time when only emulated lines are attached (the virtual PC decides
// whenever a line is attached), else real time.
void SetClockVirtual(bool wantVirtual);

// Places the virtual clock's time of day (microseconds after midnight), e.g.
// just before midnight (tests only).
void SetVirtualTimeOfDay(uint64_t timeOfDayUs);

}  // namespace platform
