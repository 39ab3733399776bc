// The command exchange with the box and the programming-mode bracket.
#pragma once

#include <cstdint>
#include <string>

#include "link/reply_wait.h"

namespace tarvik {

// The chip's signature as EnterProgMode built it: "1E 93 06".
extern std::string SignatureText;

// One exchange: the letter, n argument bytes (the fourth, for n = 4 and a
// letter other than ':', is the reply variable's value), then the reply.
// Failure travels by the flags; the result only tells whether a reply byte
// came at all (for ':' the chip's answer, then in reply).
bool SendCommand(uint8_t letter, uint8_t n, uint8_t arg1, uint8_t arg2, uint8_t arg3,
                 uint8_t& reply);
inline bool SendCommand(uint8_t letter, uint8_t& reply) {
  return SendCommand(letter, 0, 0, 0, 0, reply);
}
// The chip erase as the detected programmer takes it.
void SendChipErase();

void EnterProgMode();
void LeaveProgMode();
// Forgets what programming mode counted in this run (the signature
// mismatch), for runs inside one process.
void ResetProgMode();
// The signature test of the write: SignatureText occurs in the chip's SIGN line.
bool SignatureMatches();

}  // namespace tarvik
