// AVR chips over SPI: programming mode, and the commands of the programs.
#pragma once

#include <stdbool.h>
#include <stdint.h>

// RESET low, programming enable with its synchronisation retries.
bool AvrEnterProgramming(void);
// "B": as fast an SPI clock as the argument allows and the chip keeps up
// with; false when the chip no longer answers at all.
bool AvrSpeedUp(uint8_t argument);
// Reads the word of the next "R" ahead, one instruction a call, while the
// line is quiet; false when there is nothing (more) to read ahead.
bool AvrReadAhead(void);
// Any command but "R" ends the reading ahead.
void AvrForgetReadAhead(void);
// "c" and "C" on a chip with pages, overlapped with the argument's arrival.
void AvrLoadByte(uint8_t letter);
// Every other device command, with its argument bytes.
void AvrCommand(uint8_t letter, const uint8_t* args);
