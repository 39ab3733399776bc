// The end-of-run lines for a failed exchange with the box or the chip.
#pragma once

#include <cstdint>

void ReportExchangeFaults();

// A status reply that is neither done (CR) nor the chip's refusal (ESC). The
// first of a run is kept and explained on stderr after the summary, since
// some boxes answer this way for reasons a user can mend.
void NoteUnexpectedReply(uint8_t letter, uint8_t reply);
// Forgets it, for the next run in the same process.
void ForgetUnexpectedReply();
