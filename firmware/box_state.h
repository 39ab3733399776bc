// What the box remembers between commands.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "devices.h"

#define REPLY_DONE 0x0D
#define REPLY_FAILED 0x1B  // the chip failed or did not answer
#define REPLY_UNKNOWN '?'
// The PC sends a command's bytes together; one that stops in the middle is
// given up so that the box listens for the next letter again.
#define ARGUMENT_TIMEOUT_MS 1000

extern struct Device device;  // chosen with "T"
extern bool deviceSelected;
extern bool programming;  // the chip answered "P" and is held in programming mode
extern uint16_t address;  // set with "A"; word address for flash, byte address otherwise

// The reply of a command that needs the chip: done or failed.
void SendStatus(bool done);
