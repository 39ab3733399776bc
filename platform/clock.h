// The clock's side of the poll points (clock.cpp): how long a poll that found
// nothing waits, virtual time, and when the line is quiet enough for piped
// keys. The time itself is read through dos_clock.h.
#pragma once

#include <cstdint>

namespace platform {

// Poll points. Each lets due bytes arrive, delivers interrupts and, when it
// found nothing to do, counts as a moment of waiting.
enum class WaitKind {
  KeyPoll,    // a key test that found no key: wait until something may happen
  ClockRead,  // a read of the time of day inside a busy wait
};
void WaitALittle(WaitKind kind);

// A byte crossed a line at nowUs (NowUs() just read), to tell when the box
// is quiet.
void NoteLineActivity(uint64_t nowUs);
// Whether piped keys may be given to a reply wait now.
bool LineQuietForKeys();
// The keyboard's input has ended and no byte has crossed a line for a while:
// nobody can press ESC, so a wait for the box's reply ends as if it had been.
bool UnattendedWaitOver();

// Virtual time: move the clock forward to atUs (never backward).
void AdvanceVirtualClock(uint64_t atUs);
void ReevaluateClockMode();

}  // namespace platform
