// Configuration memories on the two-wire bus, bit-banged on two pins.
#pragma once

#include <stdbool.h>
#include <stdint.h>

// SER_EN low and the memory's RESET/OE pin as the mode byte asks.
void BusEnterProgramming(uint8_t mode);
// Ends an open transfer and releases every pin of the socket.
void BusRelease(void);
void BusCommand(uint8_t letter, const uint8_t* args);
