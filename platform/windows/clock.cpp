// The clock behind the DOS time of day on Windows, and the waiting that
// every poll point does when it finds nothing ready. The virtual clock is the
// same as on Linux; only reading the host's time and blocking differ.
#include <windows.h>

#include <algorithm>

#include "platform/dos_clock.h"
#include "platform/machine.h"
#include "platform/virtual_pc.h"
#include "platform/windows/host_waits.h"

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
  static const uint64_t frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return static_cast<uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER count{};
  QueryPerformanceCounter(&count);
  const auto ticks = static_cast<uint64_t>(count.QuadPart);
  return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}

uint64_t TimeOfDayUs() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  return ((static_cast<uint64_t>(local.wHour) * 3600 + static_cast<uint64_t>(local.wMinute) * 60 +
           static_cast<uint64_t>(local.wSecond)) *
              1000 +
          static_cast<uint64_t>(local.wMilliseconds)) *
         1000;
}

void Initialise() {
  ClockState& state = State();
  if (state.initialised) return;
  state.initialised = true;
  state.realBaseUs = MonotonicUs();
  state.dayStartUs = TimeOfDayUs();
}

// Blocks on the host lines, the control event and, when wanted, the keyboard.
void PollFor(uint64_t timeoutUs, bool watchKeyboard) {
  platform::CheckPendingSignal();
  platform::windows::WaitForHostEvents(timeoutUs, watchKeyboard);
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
