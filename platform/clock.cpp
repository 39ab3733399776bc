// The clock behind the DOS time of day, and the waiting that every poll
// point does when it finds nothing ready.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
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
// Longer than any busy wait on the clock (a 16-bit count of milliseconds): an
// end further ahead than this has passed.
constexpr uint64_t kLongestClockWaitUs = 65536ull * 1000;

// What the last poll(2) that watched standard input saw there.
enum class KeyboardSeen { Unknown, Ready, Idle };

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
  KeyboardSeen keyboard = KeyboardSeen::Unknown;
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

// Blocks in poll(2) on the host lines and, when wanted, the keyboard, and
// tells each what poll saw.
void PollFor(uint64_t timeoutUs, bool watchKeyboard) {
  std::array<platform::SerialLine*, 4> lines{};
  const std::size_t lineCount = platform::WatchedLines(lines);
  std::array<pollfd, 6> fds{};
  std::size_t used = 0;
  for (std::size_t i = 0; i < lineCount; ++i) fds[used++] = {lines[i]->ReadableFd(), POLLIN, 0};
  int keyboard = watchKeyboard ? platform::KeyboardDescriptorForPoll() : -1;
  if (keyboard >= 0) fds[used++] = {keyboard, POLLIN, 0};
  if (platform::SignalDescriptor() >= 0) fds[used++] = {platform::SignalDescriptor(), POLLIN, 0};
  int timeoutMs = timeoutUs == UINT64_MAX ? -1 : static_cast<int>((timeoutUs + 999) / 1000);
  platform::CheckPendingSignal();
  int ready = poll(fds.data(), used, timeoutMs);
  platform::CheckPendingSignal();
  if (ready < 0) return;  // interrupted: nothing learnt
  for (std::size_t i = 0; i < lineCount; ++i) {
    if (fds[i].revents != 0) lines[i]->Polled(fds[i].revents);
  }
  if (keyboard >= 0) platform::NoteKeyboardPolled(fds[lineCount].revents);
}

uint64_t TimeOfDayNowUs() {
  ClockState& state = State();
  if (state.isVirtual) return (state.dayStartUs + platform::NowUs()) % kDayUs;
  return TimeOfDayUs();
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
  // Whoever waits for the box or a key sees everything printed so far, and
  // the box gets everything sent so far.
  FlushConsole();
  FlushLines();
  uint64_t now = NowUs();
  uint64_t next = 0;
  bool lineEvent = NextLineEvent(next);
  if (ClockIsVirtual()) {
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
    } else {
      // Nothing will come from any line: only a key (or a signal) can help.
      PollFor(UINT64_MAX, true);
    }
  } else {
    // Blocks until a byte, a key, a signal or the deadline: an idle wait
    // does not wake.
    uint64_t timeout = UINT64_MAX;
    if (kind == WaitKind::ClockRead) {
      // A read of the clock outside a known wait only pauses briefly.
      timeout = State().clockWaitEnd ? UsUntilClockWaitEnds(TimeOfDayUs()) : 1000;
    } else if (KeyboardDescriptorForPoll() < 0 && !LineQuietForKeys()) {
      // Piped keys are looked at again once the line has been quiet.
      uint64_t quietAt = State().lastActivityUs + kPipedKeyQuietUs;
      timeout = quietAt > now ? quietAt - now : 0;
    }
    if (lineEvent) timeout = std::min(timeout, next > now ? next - now : 0);
    PollFor(timeout, kind == WaitKind::KeyPoll);
  }
  ServiceInterrupts();
}

void SetClockWaitEnd(std::optional<uint32_t> hundredthOfDay) {
  State().clockWaitEnd = hundredthOfDay;
}

void SetVirtualTimeOfDay(uint64_t timeOfDayUs) {
  Initialise();
  State().dayStartUs = (timeOfDayUs % kDayUs + kDayUs - NowUs() % kDayUs) % kDayUs;
}

bool KeyboardReadable() {
  // Every look for input is a moment at which sent bytes must be on their way.
  FlushLines();
  ClockState& state = State();
  if (state.keyboard == KeyboardSeen::Unknown) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    NoteKeyboardPolled(poll(&fd, 1, 0) > 0 ? fd.revents : 0);
  }
  bool ready = state.keyboard == KeyboardSeen::Ready;
  // A byte taken may have more behind it.
  if (ready) state.keyboard = KeyboardSeen::Unknown;
  return ready;
}

void NoteKeyboardPolled(short revents) {
  State().keyboard = revents != 0 ? KeyboardSeen::Ready : KeyboardSeen::Idle;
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
