// The text console: colours, clear screen, CP866 text out, keyboard in.
// Text is CP866 here; it becomes UTF-8 only on its way to standard output.
#pragma once

#include <cstdint>
#include <string_view>

enum : uint8_t { ColorLightGreen = 10, ColorLightRed = 12, ColorWhite = 15 };

constexpr uint8_t KeyEsc = 27;

void SetTextColor(uint8_t color);
void ClearScreen();
// The program's own text, CP866.
void ConsoleWrite(std::string_view cp866);
// Text that came from outside (box replies, file lines): control characters
// other than TAB, LF, CR and BEL are shown as visible substitutes.
void ConsoleWriteOutside(std::string_view cp866);

// True when a key is waiting. A false answer counts as a moment of waiting.
bool KeyPressed();
// Takes one key, waiting for it. At the end of piped input: a key that is
// neither Y nor ESC, at once.
uint8_t ReadKey();
// Waits until a key is waiting, without taking it (at the end of piped input:
// returns at once).
void WaitForKey();
