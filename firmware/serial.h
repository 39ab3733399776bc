// The line to the PC: UART0 at 115200 baud, 8 data bits, 2 stop bits sent.
// Received bytes wait in a ring filled by the receive interrupt.
#pragma once

#include <stdbool.h>
#include <stdint.h>

void SerialInit(void);

// Whether a received byte waits.
bool SerialPending(void);
// The next received byte; waits as long as it takes (the box is idle).
uint8_t SerialWait(void);
// The next received byte within the time limit; false when none came.
bool SerialTake(uint8_t* byte, uint16_t timeoutMs);

void SerialSend(uint8_t byte);
void SerialSendText(const char* text, uint8_t length);
