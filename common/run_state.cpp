#include "common/run_state.h"

uint16_t ExitStatus = 0;
bool StopFlag = false;
bool AutoYes = false;
uint8_t LastKey = 0;
bool ChipFault = false;
std::string DatabaseDir;
