// The wait for the box's reply that every exchange of both programs uses.
#pragma once

#include <cstdint>

// Waits with no time limit for a byte from the box; ESC ends the wait. True
// when a byte is waiting.
bool AwaitReply();
// A reply that did not come: LinkFault and the line naming the letter.
void ReportNoReply(uint8_t letter);

// A status reply that is neither done (CR) nor the chip's refusal (ESC). The
// first of a run is kept, for the explanation after the fault summary: some
// boxes answer this way for reasons a user can mend.
void NoteUnexpectedReply(uint8_t letter, uint8_t reply);
// The kept one: false when none came.
bool UnexpectedReply(uint8_t& letter, uint8_t& reply);
// Forgets it, for the next run in the same process.
void ForgetUnexpectedReply();
