// The Win32 side of waiting: what a wait blocks on (a serial line's read, or
// the keyboard and the console control event together), kept apart from the
// platform's wiring so that the rest of the Windows backend only asks "wait
// for something, at most this long".
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace platform::windows {

// A host serial line, read only by the waits: a wait blocks in its read, for
// at most kLineWaitMs, after which the keyboard and Ctrl-C are looked at again.
constexpr DWORD kLineWaitMs = 20;
class LineWaiter {
 public:
  // Blocks until a byte arrives (and takes it with the rest of what came) or
  // kLineWaitMs pass.
  virtual void WaitForBytes() = 0;
  // Takes what has come, without waiting.
  virtual void TakeArrived() = 0;

 protected:
  ~LineWaiter() = default;
};
void AddLineWaiter(LineWaiter* line);
void RemoveLineWaiter(LineWaiter* line);

// Signalled once a console control event (Ctrl-C, Ctrl-Break, close) came.
HANDLE ControlEvent();

// Signalled when a key may be waiting; nullptr when no key can come (the
// keyboard's input has ended, or a key is already taken and held).
HANDLE KeyboardWaitHandle();

// Blocks until a byte comes on a line, a key may be there (when
// watchKeyboard), a control event arrives, or timeoutUs passes (UINT64_MAX:
// no time limit); a wait on a line sees a key or Ctrl-C within kLineWaitMs,
// and a wait shorter than that is not ended by a byte. Burns no processor
// time while it waits.
void WaitForHostEvents(uint64_t timeoutUs, bool watchKeyboard);

// A Win32 error code as the system's text ("error N" when it has none), for
// the one line that says why a device failed.
std::string ErrorText(DWORD error);

}  // namespace platform::windows
