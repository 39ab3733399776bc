/*
 * Blocks the program until a serial line, the keyboard or a console control event has something,
 * or the time is up. Lines register themselves in one shared list, which the wait walks. A long
 * wait with a line registered sits in that line's read; other waits block on handles and then
 * collect what the lines hold.
 */
#include "platform/windows/host_waits.h"

#include <algorithm>
#include <vector>

namespace platform::windows {
namespace {

std::vector<LineWaiter*>& LineWaiters() {
  static std::vector<LineWaiter*> lines;
  return lines;
}

}  // namespace

void AddLineWaiter(LineWaiter* line) {
  LineWaiters().push_back(line);
}

void RemoveLineWaiter(LineWaiter* line) {
  std::vector<LineWaiter*>& lines = LineWaiters();
  // Removing a line that is not listed does nothing, so a line that hung up may be removed again
  // at release.
  lines.erase(std::remove(lines.begin(), lines.end(), line), lines.end());
}

void WaitForHostEvents(uint64_t timeoutUs, bool watchKeyboard) {
  DWORD timeoutMs = INFINITE;
  if (timeoutUs != UINT64_MAX) {
    // Rounds up, so 1500 us waits 2 ms, and stays below INFINITE so that a finite limit never
    // becomes endless.
    timeoutMs = static_cast<DWORD>(std::min<uint64_t>((timeoutUs + 999) / 1000, INFINITE - 1));
  }
  // The caller's key test has just looked at the keyboard, so the read can
  // block alone. It blocks on one line: the driver opens one port at a time,
  // and another open port's bytes are taken after it.
  std::vector<LineWaiter*>& lines = LineWaiters();
  // INFINITE passes this test too, yet the read returns after about kLineWaitMs, so callers must
  // expect an early return.
  if (!lines.empty() && timeoutMs >= kLineWaitMs) {
    LineWaiter* first = lines.front();
    first->WaitForBytes();
    // Indexed, with the size read afresh, because a line that hangs up removes itself from this
    // list during the call.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] != first) lines[i]->TakeArrived();
    }
    return;
  }
  std::vector<HANDLE> handles;
  if (HANDLE control = ControlEvent()) handles.push_back(control);
  if (watchKeyboard) {
    if (HANDLE keyboard = KeyboardWaitHandle()) handles.push_back(keyboard);
  }
  if (handles.empty()) {
    Sleep(timeoutMs);
  } else {
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeoutMs);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i]->TakeArrived();
}

std::string ErrorText(DWORD error) {
  char* text = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 && text != nullptr ? std::string(text, length) : "";
  // The system allocated this buffer, so it is freed here after the copy.
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(error) : message;
}

}  // namespace platform::windows
