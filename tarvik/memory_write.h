// Writing the loaded image into flash or EEPROM, page by page, then verifying.
#pragma once

namespace tarvik {

void WriteMemory();
void FlushPage();

}  // namespace tarvik
