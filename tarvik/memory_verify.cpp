// The memory verification and the write test.
#include "tarvik/memory_verify.h"

bool WriteTestMode = false;

void VerifyMemory() {}

void MismatchReport() {}
