// The keyboard and the terminal it comes from, as the rest of the platform
// layer drives them (each host's host_console.cpp).
#pragma once

namespace platform {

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
