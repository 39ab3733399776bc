// The poll point: the waiting that every wait does when it finds nothing
// ready, in real or virtual time. The programs reach it through the DOS
// services that are polls, here beside it: reading the time of day and the
// key tests. The host's way of blocking is in host_clock.h.
#include "platform/poll_point.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_clock.h"
#include "platform/host_clock.h"
#include "platform/host_console.h"
#include "platform/keyboard.h"
#include "platform/lines.h"
#include "platform/signals.h"
#include "platform/virtual_pc.h"

namespace {

using platform::kDayUs;
using platform::kHundredthUs;

// Piped keys go to a reply wait only once the line has been quiet this long
// (real time), so that scripted answers are not eaten by ordinary exchanges.
constexpr uint64_t kPipedKeyQuietUs = 300000;
// With no keyboard left, a reply wait gives up after this much quiet on the
// lines (as the clock runs: virtual time where time is virtual).
constexpr uint64_t kUnattendedReplyWaitUs = 5000000;
// Longer than any busy wait on the clock (a 16-bit count of milliseconds): an
// end further ahead than this has passed.
constexpr uint64_t kLongestClockWaitUs = 65536ull * 1000;

struct PollState {
  // The hundredth of the day at which the running busy wait on the clock ends.
  std::optional<uint32_t> clockWaitEnd;
  // Or the NowUs() at which it ends.
  std::optional<uint64_t> clockWaitDeadlineUs;
  // The next reading of the time is the one a busy wait starts from.
  bool clockWaitStarting = false;
  // A key taken from the host, held until ReadKey takes it.
  bool haveKey = false;
  uint8_t key = 0;
};

PollState& State() {
  static PollState state;
  return state;
}

// How long until the time of day reaches the running clock wait's end, or
// else the next hundredth; 0 when the end has passed.
uint64_t UsUntilClockWaitEnds(uint64_t tod) {
  PollState& state = State();
  if (state.clockWaitDeadlineUs) {
    const uint64_t now = platform::NowUs();
    return *state.clockWaitDeadlineUs > now ? *state.clockWaitDeadlineUs - now : 0;
  }
  if (!state.clockWaitEnd) return kHundredthUs - tod % kHundredthUs;
  uint64_t endUs = static_cast<uint64_t>(*state.clockWaitEnd) * kHundredthUs % kDayUs;
  uint64_t ahead = (endUs + kDayUs - tod) % kDayUs;
  return ahead > kLongestClockWaitUs ? 0 : ahead;
}

// Tries to take one key without blocking.
bool TryReadKeyboard() {
  PollState& state = State();
  if (state.haveKey) return true;
  state.haveKey = platform::host::TakeKey(state.key);
  return state.haveKey;
}

// Blocks until a key is there or the keyboard's input has ended.
bool WaitForKeyboard() {
  platform::FlushConsole();
  while (!TryReadKeyboard()) {
    if (!platform::host::BlockForKey()) return false;
  }
  return true;
}

}  // namespace

namespace platform {

bool UnattendedWaitOver() {
  return KeyboardEnded() && NowUs() >= LastLineActivityUs() + kUnattendedReplyWaitUs;
}

bool LineQuietForKeys() {
  uint64_t next = 0;
  if (ClockIsVirtual()) return !NextLineEvent(next);
  return NowUs() - LastLineActivityUs() >= kPipedKeyQuietUs;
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
      uint64_t ahead = UsUntilClockWaitEnds(ClockTimeOfDayUs());
      if (ahead == 0) ahead = kHundredthUs - ClockTimeOfDayUs() % kHundredthUs;
      uint64_t target = now + ahead;
      if (lineEvent && next < target) target = next;
      AdvanceVirtualClock(target);
    } else if (lineEvent) {
      AdvanceVirtualClock(next);
    } else if (KeyboardEnded()) {
      // Nothing will come from any line, and no key either: the quiet
      // passes at once, and the reply wait ends as ESC would end it.
      AdvanceVirtualClock(LastLineActivityUs() + kUnattendedReplyWaitUs);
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
      const bool knownWait = State().clockWaitEnd || State().clockWaitDeadlineUs;
      timeout = knownWait ? UsUntilClockWaitEnds(host::TimeOfDayUs()) : 1000;
    } else if (!host::KeyboardWatched() && !LineQuietForKeys()) {
      // Piped keys are looked at again once the line has been quiet.
      uint64_t quietAt = LastLineActivityUs() + kPipedKeyQuietUs;
      timeout = quietAt > now ? quietAt - now : 0;
    } else if (KeyboardEnded()) {
      // No key will come: the wait is woken when its quiet has lasted.
      uint64_t giveUpAt = LastLineActivityUs() + kUnattendedReplyWaitUs;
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

void SetClockWaitDeadline(std::optional<uint64_t> nowUs) {
  State().clockWaitDeadlineUs = nowUs;
}

void StartClockWait() {
  State().clockWaitStarting = true;
}

bool KeyHeld() {
  return State().haveKey;
}

void ForgetHeldKey() {
  State().haveKey = false;
  State().key = 0;
}

}  // namespace platform

DosTime GetTime() {
  platform::WaitALittle(platform::WaitKind::ClockRead);
  uint64_t tod = platform::ClockTimeOfDayUs();
  DosTime time;
  uint64_t hundredths = tod / kHundredthUs;
  time.hundredths = static_cast<uint8_t>(hundredths % 100);
  uint64_t seconds = hundredths / 100;
  time.seconds = static_cast<uint8_t>(seconds % 60);
  time.minutes = static_cast<uint8_t>((seconds / 60) % 60);
  time.hours = static_cast<uint8_t>(seconds / 3600);
  return time;
}

bool KeyPressed() {
  platform::FlushConsole();
  platform::CheckPendingSignal();
  PollState& state = State();
  const bool keyboardIsTerminal = platform::host::KeyboardIsTerminal();
  bool mayTake = keyboardIsTerminal || platform::LineQuietForKeys();
  if (mayTake && TryReadKeyboard()) return true;
  if (platform::OpenPortHungUp() || platform::UnattendedWaitOver()) {
    // The box's line has gone, or nobody is there to press ESC while it
    // stays silent: the wait ends as ESC ends it.
    state.key = KeyEsc;
    state.haveKey = true;
    return true;
  }
  // A moment spent on a byte that was under way is no quiet moment: the
  // reply it brought is the caller's to see before a piped key is taken.
  uint64_t lineEventUs = 0;
  const bool lineBusy = !keyboardIsTerminal && platform::NextLineEvent(lineEventUs);
  platform::WaitALittle(platform::WaitKind::KeyPoll);
  if (lineBusy) return false;
  mayTake = keyboardIsTerminal || platform::LineQuietForKeys();
  return mayTake && TryReadKeyboard();
}

uint8_t ReadKey() {
  PollState& state = State();
  if (!WaitForKeyboard()) return 0;
  state.haveKey = false;
  return state.key;
}

void WaitForKey() {
  WaitForKeyboard();
}
