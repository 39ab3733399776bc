#pragma once

extern bool WriteTestMode;

void VerifyMemory();
void MismatchReport();
