// Console output in the system's own words. Messages are written in the
// sources as UTF-8 literals and become CP866 with the _866 suffix; everything
// printed goes through the console as CP866.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/codepage.h"

inline std::string operator""_866(const char* utf8, std::size_t length) {
  return Utf8ToCp866(std::string_view(utf8, length));
}

// Writes text (CP866) without a line end.
void Say(std::string_view cp866);
// Writes text (CP866) and ends the line.
void SayLine(std::string_view cp866 = {});
// Writes text that came from outside the program (replies, file lines).
void SayOutside(std::string_view cp866);
// Sets the colour; the messages' colour switches go through here.
void SetColor(uint8_t color);

// The yes/no question: prints prompt (no line end); unless honourAutoYes and
// AutoYes, reads one key into LastKey and echoes it; ends the line. Returns
// true for Y/y, or for AutoYes when honoured.
bool AskYes(std::string_view promptCp866, bool honourAutoYes = true);

// The end of a write's result line: " Успешно" in light green while StopFlag
// is clear, else " безуспешно" in the current colour, then " завершена."
// (no line end, no colour switch back).
void SayOutcome();

// The end of a write that went through (StopFlag clear): the success line,
// then verifyJob unless verify is off, the chip's note following each step.
void SayWriteDoneThenVerify(bool verify, void (*verifyJob)());
