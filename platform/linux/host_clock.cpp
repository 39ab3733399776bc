// The Linux side of the clock and the waits: clock_gettime, and poll(2) on
// the host lines, standard input and the signal pipe.
#include "platform/host_clock.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/lines.h"
#include "platform/linux/host_waits.h"
#include "platform/signals.h"

namespace {

// What the last poll(2) that watched standard input saw there.
enum class KeyboardSeen { Unknown, Ready, Idle };
KeyboardSeen g_keyboard = KeyboardSeen::Unknown;

std::vector<platform::PolledLine*>& PolledLines() {
  static std::vector<platform::PolledLine*> lines;
  return lines;
}

}  // namespace

namespace platform {

namespace host {

uint64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

uint64_t CoarseMonotonicMs() {
#ifdef CLOCK_MONOTONIC_COARSE
  constexpr clockid_t kCoarseClock = CLOCK_MONOTONIC_COARSE;
#else
  constexpr clockid_t kCoarseClock = CLOCK_MONOTONIC;
#endif
  timespec ts{};
  clock_gettime(kCoarseClock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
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

// Blocks in poll(2) on the host lines and, when wanted, the keyboard, and
// tells each what poll saw.
void WaitForEvents(uint64_t timeoutUs, bool watchKeyboard) {
  // Kept from wait to wait, so that a wait costs no allocation.
  static std::vector<pollfd> fds;
  static std::vector<platform::PolledLine*> lines;
  fds.clear();
  lines.clear();
  for (platform::PolledLine* line : PolledLines()) {
    const int fd = line->ReadableFd();
    if (fd < 0) continue;
    fds.push_back({fd, POLLIN, 0});
    lines.push_back(line);
  }
  const std::size_t lineCount = lines.size();
  int keyboard = watchKeyboard ? platform::KeyboardDescriptorForPoll() : -1;
  if (keyboard >= 0) fds.push_back({keyboard, POLLIN, 0});
  if (platform::SignalDescriptor() >= 0) fds.push_back({platform::SignalDescriptor(), POLLIN, 0});
  int timeoutMs = timeoutUs == UINT64_MAX ? -1 : static_cast<int>((timeoutUs + 999) / 1000);
  platform::CheckPendingSignal();
  int ready = poll(fds.data(), fds.size(), timeoutMs);
  platform::CheckPendingSignal();
  if (ready < 0) return;  // interrupted: nothing learnt
  for (std::size_t i = 0; i < lineCount; ++i) {
    if (fds[i].revents != 0) lines[i]->Polled(fds[i].revents);
  }
  // A wait that did not watch the keyboard knows nothing of it.
  if (keyboard >= 0) {
    platform::NoteKeyboardPolled(fds[lineCount].revents);
  } else {
    g_keyboard = KeyboardSeen::Unknown;
  }
}

bool KeyboardWatched() {
  return KeyboardDescriptorForPoll() >= 0;
}

}  // namespace host

void AddPolledLine(PolledLine* line) {
  PolledLines().push_back(line);
}

void RemovePolledLine(PolledLine* line) {
  std::vector<PolledLine*>& lines = PolledLines();
  lines.erase(std::remove(lines.begin(), lines.end(), line), lines.end());
}

bool KeyboardReadable() {
  // Every look for input is a moment at which sent bytes must be on their way.
  FlushLines();
  if (g_keyboard == KeyboardSeen::Unknown) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    NoteKeyboardPolled(poll(&fd, 1, 0) > 0 ? fd.revents : short{0});
  }
  bool ready = g_keyboard == KeyboardSeen::Ready;
  // A byte taken may have more behind it.
  if (ready) g_keyboard = KeyboardSeen::Unknown;
  return ready;
}

void NoteKeyboardPolled(short revents) {
  g_keyboard = revents != 0 ? KeyboardSeen::Ready : KeyboardSeen::Idle;
}

}  // namespace platform
