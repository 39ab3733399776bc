// The clock behind the DOS time of day, and the waiting that every poll
// point does when it finds nothing ready.
#include <poll.h>
#include <time.h>

#include <cerrno>
#include <vector>

#include "platform/dos_clock.h"
#include "platform/machine.h"
#include "platform/virtual_pc.h"

namespace {

constexpr uint64_t kDayUs = 24ull * 3600 * 1000000;
constexpr uint64_t kHundredthUs = 10000;
// Piped keys go to a reply wait only once the line has been quiet this long
// (real time), so that scripted answers are not eaten by ordinary exchanges.
constexpr uint64_t kPipedKeyQuietUs = 300000;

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

uint64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

uint64_t TimeOfDayUs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &local);
  return (static_cast<uint64_t>(local.tm_hour) * 3600 + static_cast<uint64_t>(local.tm_min) * 60 +
          static_cast<uint64_t>(local.tm_sec)) *
             1000000 +
         static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

void Initialise() {
  ClockState& state = State();
  if (state.initialised) return;
  state.initialised = true;
  state.realBaseUs = MonotonicUs();
  state.dayStartUs = TimeOfDayUs();
}

// Blocks in poll(2) on the host lines and, when wanted, the keyboard.
void PollFor(uint64_t timeoutUs, bool watchKeyboard) {
  std::vector<pollfd> fds;
  if (platform::SignalDescriptor() >= 0) fds.push_back({platform::SignalDescriptor(), POLLIN, 0});
  for (int fd : platform::LineDescriptors()) fds.push_back({fd, POLLIN, 0});
  int keyboard = watchKeyboard ? platform::KeyboardDescriptorForPoll() : -1;
  if (keyboard >= 0) fds.push_back({keyboard, POLLIN, 0});
  int timeoutMs = timeoutUs == UINT64_MAX ? -1 : static_cast<int>((timeoutUs + 999) / 1000);
  platform::CheckPendingSignal();
  poll(fds.data(), fds.size(), timeoutMs);
  platform::CheckPendingSignal();
}

}  // namespace

namespace platform {

uint64_t NowUs() {
  Initialise();
  ClockState& state = State();
  if (state.isVirtual) return state.offsetUs + state.virtualUs;
  return state.offsetUs + (MonotonicUs() - state.realBaseUs);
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
  state.realBaseUs = MonotonicUs();
}

uint64_t LastLineActivityUs() {
  return State().lastActivityUs;
}
void NoteLineActivity() {
  State().lastActivityUs = NowUs();
}

bool LineQuietForKeys() {
  uint64_t next = 0;
  if (ClockIsVirtual()) return !NextLineEvent(next);
  return NowUs() - State().lastActivityUs >= kPipedKeyQuietUs;
}

void WaitALittle(WaitKind kind) {
  CheckPendingSignal();
  // Whoever waits for the box or a key sees everything printed so far.
  FlushConsole();
  uint64_t now = NowUs();
  uint64_t next = 0;
  bool lineEvent = NextLineEvent(next);
  if (ClockIsVirtual()) {
    if (kind == WaitKind::ClockRead) {
      // A busy wait on the clock: time moves to the next hundredth, or to the
      // next byte if that comes first.
      uint64_t tod = State().dayStartUs + now;
      uint64_t target = (tod / kHundredthUs + 1) * kHundredthUs - State().dayStartUs;
      if (lineEvent && next < target) target = next;
      AdvanceVirtualClock(target);
    } else if (lineEvent) {
      AdvanceVirtualClock(next);
    } else {
      // Nothing will come from any line: only a key (or a signal) can help.
      PollFor(UINT64_MAX, true);
    }
  } else {
    uint64_t timeout = kind == WaitKind::ClockRead ? 1000 : kHundredthUs;
    if (lineEvent) timeout = next > now ? std::min(timeout, next - now) : 0;
    PollFor(timeout, kind == WaitKind::KeyPoll);
  }
  ServiceInterrupts();
}

}  // namespace platform

DosTime GetTime() {
  platform::WaitALittle(platform::WaitKind::ClockRead);
  uint64_t tod = (State().dayStartUs + platform::NowUs()) % kDayUs;
  if (!State().isVirtual) tod = TimeOfDayUs();
  DosTime time;
  uint64_t hundredths = tod / kHundredthUs;
  time.hundredths = static_cast<uint8_t>(hundredths % 100);
  uint64_t seconds = hundredths / 100;
  time.seconds = static_cast<uint8_t>(seconds % 60);
  time.minutes = static_cast<uint8_t>((seconds / 60) % 60);
  time.hours = static_cast<uint8_t>(seconds / 3600);
  return time;
}
