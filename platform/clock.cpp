// The clock behind the DOS time of day, and the waiting that every poll
// point does when it finds nothing ready. The host's clocks and its way of
// blocking are in host_clock.h.
#include "platform/clock.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/console.h"
#include "platform/dos_clock.h"
#include "platform/host_clock.h"
#include "platform/keyboard.h"
#include "platform/lines.h"
#include "platform/signals.h"
#include "platform/virtual_pc.h"

namespace {

constexpr uint64_t kDayUs = 24ull * 3600 * 1000000;
constexpr uint64_t kHundredthUs = 10000;
// Piped keys go to a reply wait only once the line has been quiet this long
// (real time), so that scripted answers are not eaten by ordinary exchanges.
constexpr uint64_t kPipedKeyQuietUs = 300000;
// With no keyboard left, a reply wait gives up after this much quiet on the
// lines (as the clock runs: virtual time where time is virtual).
constexpr uint64_t kUnattendedReplyWaitUs = 5000000;
// Longer than any busy wait on the clock (a 16-bit count of milliseconds): an
// end further ahead than this has passed.
constexpr uint64_t kLongestClockWaitUs = 65536ull * 1000;

struct ClockState {
  bool isVirtual = false;
  uint64_t virtualUs = 0;
  uint64_t realBaseUs = 0;  // monotonic reading that NowUs() counts from
  uint64_t offsetUs = 0;    // NowUs() at the last switch of mode
  uint64_t dayStartUs = 0;  // time of day at NowUs() == 0
  uint64_t lastActivityUs = 0;
  bool initialised = false;
  // The hundredth of the day at which the running busy wait on the clock ends.
  std::optional<uint32_t> clockWaitEnd;
  // The next reading of the time is the one a busy wait starts from.
  bool clockWaitStarting = false;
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

uint64_t TimeOfDayNowUs() {
  ClockState& state = State();
  if (state.isVirtual) return (state.dayStartUs + platform::NowUs()) % kDayUs;
  return platform::host::TimeOfDayUs();
}

// How long until the time of day reaches the running clock wait's end, or
// else the next hundredth; 0 when the end has passed.
uint64_t UsUntilClockWaitEnds(uint64_t tod) {
  ClockState& state = State();
  if (!state.clockWaitEnd) return kHundredthUs - tod % kHundredthUs;
  uint64_t endUs = static_cast<uint64_t>(*state.clockWaitEnd) * kHundredthUs % kDayUs;
  uint64_t ahead = (endUs + kDayUs - tod) % kDayUs;
  return ahead > kLongestClockWaitUs ? 0 : ahead;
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

void AdvanceVirtualClock(uint64_t atUs) {
  ClockState& state = State();
  if (state.isVirtual && atUs > state.offsetUs + state.virtualUs) {
    state.virtualUs = atUs - state.offsetUs;
  }
}

void ReevaluateClockMode() {
  Initialise();
  ClockState& state = State();
  bool wantVirtual = AnyEmulatedLine() && !AnyHostLine();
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

bool UnattendedWaitOver() {
  return KeyboardEnded() && NowUs() >= State().lastActivityUs + kUnattendedReplyWaitUs;
}

bool LineQuietForKeys() {
  uint64_t next = 0;
  if (ClockIsVirtual()) return !NextLineEvent(next);
  return NowUs() - State().lastActivityUs >= kPipedKeyQuietUs;
}

void WaitALittle(WaitKind kind) {
  CheckPendingSignal();
  // Whoever waits for the box or a key sees everything printed so far, and
  // the box gets everything sent so far.
  FlushConsole();
  FlushLines();
  uint64_t now = NowUs();
  uint64_t next = 0;
  bool lineEvent = NextLineEvent(next);
  // A wait counts from the time as it stands: its first reading takes none.
  const bool waitStarts = kind == WaitKind::ClockRead && State().clockWaitStarting;
  if (kind == WaitKind::ClockRead) State().clockWaitStarting = false;
  if (waitStarts) {
    // Nothing to wait for yet.
  } else if (ClockIsVirtual()) {
    if (kind == WaitKind::ClockRead) {
      // A busy wait on the clock: time moves to its end (or the next
      // hundredth), or to the next byte if that comes first.
      uint64_t ahead = UsUntilClockWaitEnds(TimeOfDayNowUs());
      if (ahead == 0) ahead = kHundredthUs - TimeOfDayNowUs() % kHundredthUs;
      uint64_t target = now + ahead;
      if (lineEvent && next < target) target = next;
      AdvanceVirtualClock(target);
    } else if (lineEvent) {
      AdvanceVirtualClock(next);
    } else if (KeyboardEnded()) {
      // Nothing will come from any line, and no key either: the quiet
      // passes at once, and the reply wait ends as ESC would end it.
      AdvanceVirtualClock(State().lastActivityUs + kUnattendedReplyWaitUs);
    } else {
      // Nothing will come from any line: only a key (or a signal) can help.
      host::WaitForEvents(UINT64_MAX, true);
    }
  } else {
    // Blocks until a byte, a key, a signal or the deadline: an idle wait
    // does not wake.
    uint64_t timeout = UINT64_MAX;
    if (kind == WaitKind::ClockRead) {
      // A read of the clock outside a known wait only pauses briefly.
      timeout = State().clockWaitEnd ? UsUntilClockWaitEnds(host::TimeOfDayUs()) : 1000;
    } else if (!host::KeyboardWatched() && !LineQuietForKeys()) {
      // Piped keys are looked at again once the line has been quiet.
      uint64_t quietAt = State().lastActivityUs + kPipedKeyQuietUs;
      timeout = quietAt > now ? quietAt - now : 0;
    } else if (KeyboardEnded()) {
      // No key will come: the wait is woken when its quiet has lasted.
      uint64_t giveUpAt = State().lastActivityUs + kUnattendedReplyWaitUs;
      timeout = giveUpAt > now ? giveUpAt - now : 0;
    }
    if (lineEvent) timeout = std::min(timeout, next > now ? next - now : 0);
    host::WaitForEvents(timeout, kind == WaitKind::KeyPoll);
  }
  ServiceInterrupts();
}

void SetClockWaitEnd(std::optional<uint32_t> hundredthOfDay) {
  State().clockWaitEnd = hundredthOfDay;
}

void StartClockWait() {
  State().clockWaitStarting = true;
}

void SetVirtualTimeOfDay(uint64_t timeOfDayUs) {
  Initialise();
  State().dayStartUs = (timeOfDayUs % kDayUs + kDayUs - NowUs() % kDayUs) % kDayUs;
}

}  // namespace platform

DosTime GetTime() {
  platform::WaitALittle(platform::WaitKind::ClockRead);
  uint64_t tod = TimeOfDayNowUs();
  DosTime time;
  uint64_t hundredths = tod / kHundredthUs;
  time.hundredths = static_cast<uint8_t>(hundredths % 100);
  uint64_t seconds = hundredths / 100;
  time.seconds = static_cast<uint8_t>(seconds % 60);
  time.minutes = static_cast<uint8_t>((seconds / 60) % 60);
  time.hours = static_cast<uint8_t>(seconds / 3600);
  return time;
}
