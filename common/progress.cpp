/*
 * Every 32nd call prints the value in hex, high word first, with a turning mark; the closing "\r"
 * lets the next print overwrite it.
 */
#include "common/progress.h"

#include "common/say.h"
#include "common/text.h"

namespace {
uint8_t TickCount = 0;
uint8_t SpinnerPhase = 0;
const char* const kSpinnerMarks[4] = {"  /", "  -", "  \\", "  |"};
}  // namespace

void ProgressTick(uint32_t value) {
  ++TickCount;
  if (TickCount < 32) return;
  Say(" " + WordToHex(static_cast<uint16_t>(value >> 16)) +
      WordToHex(static_cast<uint16_t>(value)));
  if (SpinnerPhase > 3) SpinnerPhase = 0;
  Say(kSpinnerMarks[SpinnerPhase]);
  ++SpinnerPhase;
  TickCount = 0;
  Say("\r");
}
