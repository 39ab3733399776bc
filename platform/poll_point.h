// The poll point that every wait goes through (poll_point.cpp), and the rules
// for when a wait may take a piped key or must give up. The DOS services that
// are polls live beside it: reading the time (GetTime, dos_clock.h) and the
// key tests (KeyPressed, ReadKey, WaitForKey, console.h).
#pragma once

namespace platform {

// Poll points. Each lets due bytes arrive, delivers interrupts and, when it
// found nothing to do, counts as a moment of waiting.
enum class WaitKind {
  KeyPoll,    // a key test that found no key: wait until something may happen
  ClockRead,  // a read of the time of day inside a busy wait
};
void WaitALittle(WaitKind kind);

// Whether piped keys may be given to a reply wait now.
bool LineQuietForKeys();
// The keyboard's input has ended and no byte has crossed a line for a while:
// nobody can press ESC, so a wait for the box's reply ends as if it had been.
bool UnattendedWaitOver();

}  // namespace platform
