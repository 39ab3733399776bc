// Between the console's shared part (console.cpp: text; poll_point.cpp: key
// tests and waits) and the host's side (where the text is written, where keys
// come from).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The console's UTF-8 text not yet written, for FlushConsole to write out.
std::string& PendingConsoleText();
// Bytes that do not move the cursor (colour sequences).
void AppendConsoleControl(std::string_view bytes);
// The environment's say on colours: NO_COLOR unset or empty and TERM not
// "dumb" (whether the output can show them is the host's to add).
bool EnvironmentAllowsColours();
// Whether a key was taken from the host and is held until ReadKey.
bool KeyHeld();
void ForgetHeldKey();

namespace host {

// Keys come as a person presses them (a terminal, a console), not from a pipe.
bool KeyboardIsTerminal();
// Takes one key press without blocking: false when none is there.
bool TakeKey(uint8_t& key);
// Blocks until a key may be there (or a signal ends the run); false once the
// keyboard's input has ended and no key will come.
bool BlockForKey();

}  // namespace host

}  // namespace platform
