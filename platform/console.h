// The text console: colours, clear screen, CP866 text out, keyboard in.
// Text is CP866 here; it becomes UTF-8 only on its way to standard output.
// The key tests are polls, defined beside the poll point (poll_point.cpp).
#pragma once

#include <cstdint>
#include <string_view>

enum : uint8_t { ColorLightGreen = 10, ColorLightRed = 12, ColorWhite = 15 };

constexpr uint8_t KeyEsc = 27;

// 15 is the terminal's own foreground colour, 12 and 10 bright red and green.
// Only on a terminal, with NO_COLOR unset or empty and TERM not "dumb".
void SetTextColor(uint8_t color);
// Keeps what is on the screen: what follows starts on a fresh line.
void ClearScreen();
// The program's own text, CP866.
void ConsoleWrite(std::string_view cp866);
// Text that came from outside (box replies, file lines): control characters
// other than TAB, LF, CR and BEL are shown as visible substitutes.
void ConsoleWriteOutside(std::string_view cp866);

// True when a key is waiting. A false answer counts as a moment of waiting.
bool KeyPressed();
// Takes one key, waiting for it. On a terminal one key press is one key: a
// letter comes as its CP866 code (a character CP866 lacks as '?'), a function
// or cursor key as 0, ESC alone as KeyEsc. At the end of input: 0, at once.
uint8_t ReadKey();
// Waits until a key is waiting, without taking it (at the end of piped input:
// returns at once).
void WaitForKey();

namespace platform {
// Writes out the console's text gathered so far (before a line on stderr, so
// that the two keep their order).
void FlushConsole();
// Ends the console's line unless the last text written ended one, and
// flushes: the shell's next output then starts on a line of its own.
void EndConsoleLine();
}  // namespace platform
