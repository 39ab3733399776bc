// Code page 866, the system's character set, and UTF-8, the console's.
#pragma once

#include <string>
#include <string_view>

std::string Cp866ToUtf8(std::string_view cp866);
// Characters that CP866 lacks become '?'.
std::string Utf8ToCp866(std::string_view utf8);
// Text from outside the program made safe for a terminal: control bytes other
// than TAB, LF, CR and BEL (and DEL) become their Unicode pictures, e.g. ␛
// for ESC. Works on ASCII and UTF-8 alike, whose multi-byte characters hold no
// such bytes.
std::string VisibleControls(std::string_view text);
