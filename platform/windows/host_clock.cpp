// The Windows side of the clock and the waits: the performance counter, the
// local time, and one wait on the lines' reads, the keyboard and Ctrl-C.
#include "platform/host_clock.h"

#include <windows.h>

#include "platform/signals.h"
#include "platform/windows/host_waits.h"

namespace platform::host {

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

uint64_t CoarseMonotonicMs() {
  return GetTickCount64();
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

void WaitForEvents(uint64_t timeoutUs, bool watchKeyboard) {
  CheckPendingSignal();
  windows::WaitForHostEvents(timeoutUs, watchKeyboard);
  CheckPendingSignal();
}

bool KeyboardWatched() {
  return windows::KeyboardWaitHandle() != nullptr;
}

}  // namespace platform::host
