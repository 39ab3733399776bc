// The keyboard and the terminal it comes from, as the rest of the platform
// layer drives them (each host's host_console.cpp and host_clock.cpp).
#pragma once

namespace platform {

// Standard input as the keyboard: its descriptor when poll(2) should watch it.
int KeyboardDescriptorForPoll();
// Whether standard input has a byte to read. The blocking polls record what
// they saw, so an idle keyboard costs no system call of its own; unknown
// (at the start, after a byte was taken) asks poll(2).
bool KeyboardReadable();
void NoteKeyboardPolled(short revents);
// The keyboard's input has ended (a file, the null device, a closed pipe):
// nobody will press a key any more.
bool KeyboardEnded();

void StartKeyboard();
// Standard input was replaced by a new pipe (the fuzz targets' keys of one
// input): forget the key and the end of input seen on the old one.
void ResetKeyboard();
// The terminal's modes: back as found (at the end, before a stop), and raw
// again after a continue.
void RestoreTerminal();
void SuspendTerminal();
void ResumeTerminal();

}  // namespace platform
