// The DOS time of day. Host clock, or a virtual clock when only emulated lines
// are attached; the virtual clock moves by waits, by wire time and by the
// emulated box's working time, so runs against the box never sleep. The
// clock is clock.cpp's; reading it and the busy waits on it are polls
// (poll_point.cpp).
#pragma once

#include <cstdint>
#include <optional>

struct DosTime {
  uint8_t hours = 0;
  uint8_t minutes = 0;
  uint8_t seconds = 0;
  uint8_t hundredths = 0;
};

// Reading the time is a poll: it lets the platform wait a little (real time)
// or move the virtual clock on, so a busy wait on it neither burns a core nor
// stands still.
DosTime GetTime();

namespace platform {
// Microseconds since the program started, on the clock in use.
uint64_t NowUs();
bool ClockIsVirtual();
// A busy wait on the clock that knows when it ends (a hundredth of the day):
// until it is cleared, reading the time blocks until then, or until a byte or
// a signal, rather than returning at every hundredth.
void SetClockWaitEnd(std::optional<uint32_t> hundredthOfDay);
// The same for a wait counted to the microsecond on NowUs(), for waits that
// the hundredths of the time of day would cut short.
void SetClockWaitDeadline(std::optional<uint64_t> nowUs);
// The next reading of the time starts a busy wait: it returns the time as it
// stands, without waiting, so that the wait lasts its hundredths and no more.
void StartClockWait();
}  // namespace platform
