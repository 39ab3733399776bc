#pragma once

namespace tarvik {

extern bool WriteTestMode;

void VerifyMemory();
void MismatchReport();

}  // namespace tarvik
