// The clock behind the DOS time of day: the host's monotonic clock, or a
// virtual one that only the waits and the lines move. The host's clocks are
// in host_clock.h.
#include "platform/clock.h"

#include "platform/dos_clock.h"
#include "platform/host_clock.h"

namespace {

struct ClockState {
  bool isVirtual = false;
  uint64_t virtualUs = 0;
  uint64_t realBaseUs = 0;  // monotonic reading that NowUs() counts from
  uint64_t offsetUs = 0;    // NowUs() at the last switch of mode
  uint64_t dayStartUs = 0;  // time of day at NowUs() == 0
  uint64_t lastActivityUs = 0;
  bool initialised = false;
};

ClockState& State() {
  static ClockState state;
  return state;
}

void Initialise() {
  ClockState& state = State();
  if (state.initialised) return;
  state.initialised = true;
  state.realBaseUs = platform::host::MonotonicUs();
  state.dayStartUs = platform::host::TimeOfDayUs();
}

}  // namespace

namespace platform {

uint64_t NowUs() {
  Initialise();
  ClockState& state = State();
  if (state.isVirtual) return state.offsetUs + state.virtualUs;
  return state.offsetUs + (host::MonotonicUs() - state.realBaseUs);
}

bool ClockIsVirtual() {
  return State().isVirtual;
}

uint64_t ClockTimeOfDayUs() {
  ClockState& state = State();
  if (state.isVirtual) return (state.dayStartUs + NowUs()) % kDayUs;
  return host::TimeOfDayUs();
}

void AdvanceVirtualClock(uint64_t atUs) {
  ClockState& state = State();
  if (state.isVirtual && atUs > state.offsetUs + state.virtualUs) {
    state.virtualUs = atUs - state.offsetUs;
  }
}

void SetClockVirtual(bool wantVirtual) {
  Initialise();
  ClockState& state = State();
  if (wantVirtual == state.isVirtual) return;
  uint64_t now = NowUs();
  state.isVirtual = wantVirtual;
  state.offsetUs = now;
  state.virtualUs = 0;
  state.realBaseUs = host::MonotonicUs();
}

void NoteLineActivity(uint64_t nowUs) {
  State().lastActivityUs = nowUs;
}

uint64_t LastLineActivityUs() {
  return State().lastActivityUs;
}

void SetVirtualTimeOfDay(uint64_t timeOfDayUs) {
  Initialise();
  State().dayStartUs = (timeOfDayUs % kDayUs + kDayUs - NowUs() % kDayUs) % kDayUs;
}

}  // namespace platform
