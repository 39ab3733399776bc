// Comparing flash or EEPROM with the loaded image, also as the write test.
#pragma once

namespace tarvik {

extern bool WriteTestMode;

void VerifyMemory();
void MismatchReport();

}  // namespace tarvik
