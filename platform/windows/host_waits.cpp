#include "platform/windows/host_waits.h"

#include <algorithm>
#include <vector>

namespace platform::windows {
namespace {

std::vector<HANDLE>& LineHandles() {
  static std::vector<HANDLE> handles;
  return handles;
}

}  // namespace

void AddLineWaitHandle(HANDLE event) {
  LineHandles().push_back(event);
}

void RemoveLineWaitHandle(HANDLE event) {
  std::vector<HANDLE>& handles = LineHandles();
  handles.erase(std::remove(handles.begin(), handles.end(), event), handles.end());
}

void WaitForHostEvents(uint64_t timeoutUs, bool watchKeyboard) {
  std::vector<HANDLE> handles;
  if (HANDLE control = ControlEvent()) handles.push_back(control);
  for (HANDLE line : LineHandles()) handles.push_back(line);
  if (watchKeyboard) {
    if (HANDLE keyboard = KeyboardWaitHandle()) handles.push_back(keyboard);
  }
  if (handles.size() > MAXIMUM_WAIT_OBJECTS) handles.resize(MAXIMUM_WAIT_OBJECTS);
  DWORD timeoutMs = INFINITE;
  if (timeoutUs != UINT64_MAX) {
    timeoutMs = static_cast<DWORD>(std::min<uint64_t>((timeoutUs + 999) / 1000, INFINITE - 1));
  }
  if (handles.empty()) {
    Sleep(timeoutMs);
    return;
  }
  WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeoutMs);
}

std::string ErrorText(DWORD error) {
  char* text = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = "error " + std::to_string(error);
  if (length > 0 && text != nullptr) {
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
      message.pop_back();
    }
    result += ": " + message;
  }
  if (text != nullptr) LocalFree(text);
  return result;
}

}  // namespace platform::windows
