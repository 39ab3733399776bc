// The Win32 side of waiting: the handles that a wait blocks on together (the
// serial lines' pending reads, the keyboard, the console control event), kept
// apart from the platform's wiring so that the rest of the Windows backend
// only asks "wait for something, at most this long".
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace platform::windows {

// A host serial line's read event: signalled when its pending read completes.
void AddLineWaitHandle(HANDLE event);
void RemoveLineWaitHandle(HANDLE event);

// Signalled once a console control event (Ctrl-C, Ctrl-Break, close) came.
HANDLE ControlEvent();

// Signalled when a key may be waiting; nullptr when no key can come (the
// keyboard's input has ended, or a key is already taken and held).
HANDLE KeyboardWaitHandle();

// Blocks until a line's read completes, a key may be there (when
// watchKeyboard), a control event arrives, or timeoutUs passes
// (UINT64_MAX: no time limit). Burns no processor time while it waits.
void WaitForHostEvents(uint64_t timeoutUs, bool watchKeyboard);

// A Win32 error code as text, for the one line that says why a device failed.
std::string ErrorText(DWORD error);

}  // namespace platform::windows
