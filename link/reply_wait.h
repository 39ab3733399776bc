// The wait for the box's reply that every exchange of both programs uses.
#pragma once

#include <cstdint>

// Waits with no time limit for a byte from the box; ESC ends the wait. True
// when a byte is waiting.
bool AwaitReply();
// A reply that did not come: LinkFault and the line naming the letter.
void ReportNoReply(uint8_t letter);
