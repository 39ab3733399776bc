// Code page 866, the system's character set, and UTF-8, the console's.
#pragma once

#include <string>
#include <string_view>

std::string Cp866ToUtf8(std::string_view cp866);
// Characters that CP866 lacks become '?'.
std::string Utf8ToCp866(std::string_view utf8);
