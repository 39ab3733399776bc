// Reading the chip's flash or EEPROM out into an Intel HEX file.
#pragma once

namespace tarvik {

void ReadMemoryToHex();

}  // namespace tarvik
