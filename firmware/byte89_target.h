// AT89S53 and its kin over SPI: their own 3-byte instruction set.
#pragma once

#include <stdbool.h>
#include <stdint.h>

// RESET high, programming enable (these chips give no echo to check).
bool Byte89EnterProgramming(void);
void Byte89Command(uint8_t letter, const uint8_t* args);
