// The Windows side of the console: standard output through WriteConsoleW
// when it is a console (UTF-8 bytes to a pipe or file), colours through the
// console's text attributes, keys through ReadConsoleInputW (or, when standard
// input is a pipe or file, one byte per key from a reader thread).
#include "platform/host_console.h"

#include <windows.h>

#include <cstdlib>
#include <deque>
#include <string>

#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/lines.h"
#include "platform/poll_point.h"
#include "platform/signals.h"
#include "platform/virtual_pc.h"
#include "platform/windows/host_waits.h"

namespace {

// Bytes of standard input that is not a console, read ahead by a thread so
// that a wait can block on an event (Wine gives a pipe no other way to wait:
// neither PeekNamedPipe nor a non-blocking mode). The thread never ends on
// its own: at the input's end it parks, and the process's end kills it there
// or in its read. A thread that is starting or ending holds the loader's
// lock, and Wine's exit hangs when it kills one then; so the start is waited
// for, and there is no end. What the thread uses is never freed: it may
// outlive the program's static objects.
class PipedKeys {
 public:
  void Start(HANDLE input) {
    shared_ = new Shared;
    shared_->input = input;
    shared_->available = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    shared_->running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, &ReadAll, shared_, 0, nullptr);
    if (thread == nullptr) {
      shared_->ended = true;
      SetEvent(shared_->available);
      return;
    }
    WaitForSingleObject(shared_->running, INFINITE);
    CloseHandle(thread);
  }
  // Signalled while a byte is queued or the input has ended.
  HANDLE Available() const { return shared_->available; }
  bool Take(uint8_t& byte, bool& ended) {
    Shared& shared = *shared_;
    AcquireSRWLockExclusive(&shared.lock);
    ended = shared.bytes.empty() && shared.ended;
    const bool took = !shared.bytes.empty();
    if (took) {
      byte = shared.bytes.front();
      shared.bytes.pop_front();
      if (shared.bytes.empty() && !shared.ended) ResetEvent(shared.available);
    }
    ReleaseSRWLockExclusive(&shared.lock);
    return took;
  }

 private:
  struct Shared {
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE available = nullptr;
    HANDLE running = nullptr;
    SRWLOCK lock = SRWLOCK_INIT;
    std::deque<uint8_t> bytes;
    bool ended = false;
  };

  static DWORD WINAPI ReadAll(void* context) {
    Shared& shared = *static_cast<Shared*>(context);
    SetEvent(shared.running);
    bool ended = false;
    while (!ended) {
      uint8_t buffer[256];
      DWORD got = 0;
      ended = ReadFile(shared.input, buffer, sizeof buffer, &got, nullptr) == 0 || got == 0;
      AcquireSRWLockExclusive(&shared.lock);
      shared.bytes.insert(shared.bytes.end(), buffer, buffer + got);
      shared.ended = ended;
      if (!shared.bytes.empty() || ended) SetEvent(shared.available);
      ReleaseSRWLockExclusive(&shared.lock);
    }
    for (;;) Sleep(INFINITE);
  }

  Shared* shared_ = nullptr;  // never freed: see above
};

struct ConsoleState {
  bool checkedOutput = false;
  HANDLE output = INVALID_HANDLE_VALUE;
  bool outputIsConsole = false;
  bool colours = false;
  bool usedColour = false;
  WORD savedAttributes = 0;
  // Keyboard.
  HANDLE input = INVALID_HANDLE_VALUE;
  bool keyboardIsTerminal = false;  // a console: keys as a person presses them
  bool keyboardStarted = false;
  bool keyboardEnded = false;
  // When the console was last asked for keys, and whether a wait since
  // said that one may be there.
  ULONGLONG lastConsoleLookMs = 0;
  bool consoleKeyMayWait = true;
  bool inputModeChanged = false;
  DWORD savedInputMode = 0;
  PipedKeys piped;
};

ConsoleState& State() {
  static ConsoleState state;
  return state;
}

void CheckOutput() {
  ConsoleState& state = State();
  if (state.checkedOutput) return;
  state.checkedOutput = true;
  state.output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  state.outputIsConsole = state.output != INVALID_HANDLE_VALUE && state.output != nullptr &&
                          GetConsoleMode(state.output, &mode) != 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  state.colours = state.outputIsConsole && platform::EnvironmentAllowsColours() &&
                  GetConsoleScreenBufferInfo(state.output, &info) != 0;
  state.savedAttributes = info.wAttributes;
}

bool ColoursWanted() {
  CheckOutput();
  return State().colours;
}

void WriteToConsole(ConsoleState& state, const std::string& pending) {
  const auto length = static_cast<int>(pending.size());
  int wide = MultiByteToWideChar(CP_UTF8, 0, pending.data(), length, nullptr, 0);
  std::wstring text(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, pending.data(), length, text.data(), wide);
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    if (!WriteConsoleW(state.output, text.data() + done, static_cast<DWORD>(text.size() - done),
                       &written, nullptr) ||
        written == 0)
      break;
    done += written;
  }
}

// Ending at once (Ctrl-C): what a stalled pipe reader does not take now is
// dropped, so a pipe stops blocking; where that cannot be asked for, the
// rest of the text is dropped.
bool WritesWithoutBlocking(ConsoleState& state) {
  if (GetFileType(state.output) != FILE_TYPE_PIPE) return true;
  DWORD mode = PIPE_NOWAIT;
  return SetNamedPipeHandleState(state.output, &mode, nullptr, nullptr) != 0;
}

void WriteToFile(ConsoleState& state, std::string& pending) {
  if (platform::EndingBySignal() && !WritesWithoutBlocking(state)) return;
  std::size_t done = 0;
  while (done < pending.size()) {
    DWORD written = 0;
    if (!WriteFile(state.output, pending.data() + done, static_cast<DWORD>(pending.size() - done),
                   &written, nullptr)) {
      // Ctrl-C broke off a write that a stalled reader held: the run ends,
      // and its last flush starts after what went out.
      if (GetLastError() == ERROR_OPERATION_ABORTED) {
        pending.erase(0, done);
        platform::CheckPendingSignal();
      }
      break;  // a closed output loses the text, not the run
    }
    if (written == 0) break;
    done += written;
  }
}

void SetAttributes(WORD attributes) {
  ConsoleState& state = State();
  platform::FlushConsole();
  SetConsoleTextAttribute(state.output, attributes);
}

bool IsModifierKey(WORD virtualKey) {
  switch (virtualKey) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
      return true;
    default:
      return false;
  }
}

// One key press as one key: a character is its CP866 byte (ESC is ESC; a
// character that CP866 lacks is '?', never a plain ASCII key such as Y), a
// key without a character (arrows, function keys) is 0, which is neither Y
// nor ESC. Modifier keys on their own and key releases are no key presses.
bool KeyFromEvent(const INPUT_RECORD& record, uint8_t& key) {
  if (record.EventType != KEY_EVENT) return false;
  const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
  if (!event.bKeyDown || IsModifierKey(event.wVirtualKeyCode)) return false;
  wchar_t character = event.uChar.UnicodeChar;
  // Wine's console gives ESC without its character.
  if (character == 0 && event.wVirtualKeyCode == VK_ESCAPE) character = KeyEsc;
  if (character == 0) {
    key = 0;
  } else if (character < 0x80) {
    key = static_cast<uint8_t>(character);
  } else {
    char utf8[4] = {};
    int length =
        WideCharToMultiByte(CP_UTF8, 0, &character, 1, utf8, sizeof utf8, nullptr, nullptr);
    std::string cp866 = Utf8ToCp866(std::string_view(utf8, length > 0 ? length : 0));
    const bool letter = cp866.size() == 1 && static_cast<uint8_t>(cp866[0]) >= 0x80;
    key = letter ? static_cast<uint8_t>(cp866[0]) : '?';
  }
  return true;
}

// Asking the console costs a round trip to its host process (under Wine
// through its server too), more than an exchange with the box: the key tests
// of a reply wait ask it once in a line wait's time, a key wait as it wakes.
bool TryReadConsole(ConsoleState& state, uint8_t& key) {
  const ULONGLONG now = GetTickCount64();
  if (!state.consoleKeyMayWait && now - state.lastConsoleLookMs < platform::windows::kLineWaitMs) {
    return false;
  }
  state.lastConsoleLookMs = now;
  state.consoleKeyMayWait = false;
  for (;;) {
    DWORD count = 0;
    if (!GetNumberOfConsoleInputEvents(state.input, &count)) {
      state.keyboardEnded = true;
      return false;
    }
    if (count == 0) return false;
    INPUT_RECORD record{};
    DWORD got = 0;
    if (!ReadConsoleInputW(state.input, &record, 1, &got) || got == 0) return false;
    if (KeyFromEvent(record, key)) return true;
  }
}

}  // namespace

bool platform::host::TakeKey(uint8_t& key) {
  ConsoleState& state = State();
  if (state.keyboardEnded || !state.keyboardStarted) return false;
  if (state.keyboardIsTerminal) return TryReadConsole(state, key);
  // Every look for input is a moment at which sent bytes must be on their way.
  platform::FlushLines();
  bool ended = false;
  if (state.piped.Take(key, ended)) return true;
  if (ended) state.keyboardEnded = true;
  return false;
}

// Only a key or Ctrl-C ends this wait, as on Linux: the line is not watched.
bool platform::host::BlockForKey() {
  ConsoleState& state = State();
  if (state.keyboardEnded || !state.keyboardStarted) return false;
  HANDLE handles[2] = {state.keyboardIsTerminal ? state.input : state.piped.Available(),
                       platform::windows::ControlEvent()};
  platform::CheckPendingSignal();
  WaitForMultipleObjects(handles[1] != nullptr ? 2 : 1, handles, FALSE, INFINITE);
  state.consoleKeyMayWait = true;
  platform::CheckPendingSignal();
  platform::ServiceInterrupts();
  return true;
}

void SetTextColor(uint8_t color) {
  if (!ColoursWanted()) return;
  ConsoleState& state = State();
  state.usedColour = true;
  // The user's own background stays; 15 is the console's own foreground.
  WORD background = state.savedAttributes & 0xF0;
  switch (color) {
    case ColorLightGreen:
      SetAttributes(background | FOREGROUND_GREEN | FOREGROUND_INTENSITY);
      break;
    case ColorLightRed:
      SetAttributes(background | FOREGROUND_RED | FOREGROUND_INTENSITY);
      break;
    default:
      SetAttributes(state.savedAttributes);
      break;
  }
}

namespace platform {

namespace host {
bool KeyboardIsTerminal() {
  return State().keyboardIsTerminal;
}
}  // namespace host

bool KeyboardEnded() {
  return State().keyboardEnded;
}

namespace windows {
HANDLE KeyboardWaitHandle() {
  ConsoleState& state = State();
  if (!state.keyboardStarted || state.keyboardEnded || KeyHeld()) return nullptr;
  if (!state.keyboardIsTerminal && !LineQuietForKeys()) return nullptr;
  return state.keyboardIsTerminal ? state.input : state.piped.Available();
}
}  // namespace windows

void FlushConsole() {
  ConsoleState& state = State();
  std::string& pending = PendingConsoleText();
  CheckOutput();
  if (pending.empty()) return;
  // No standard output at all loses the text, not the run.
  if (state.output != INVALID_HANDLE_VALUE && state.output != nullptr) {
    // Whole characters only reach the console: Append never splits one.
    if (state.outputIsConsole) {
      WriteToConsole(state, pending);
    } else {
      WriteToFile(state, pending);
    }
  }
  pending.clear();
}

void StartKeyboard() {
  ConsoleState& state = State();
  if (state.keyboardStarted) return;
  state.keyboardStarted = true;
  state.input = GetStdHandle(STD_INPUT_HANDLE);
  if (state.input == INVALID_HANDLE_VALUE || state.input == nullptr) {
    state.keyboardEnded = true;
    return;
  }
  DWORD mode = 0;
  state.keyboardIsTerminal = GetConsoleMode(state.input, &mode) != 0;
  if (!state.keyboardIsTerminal) {
    state.piped.Start(state.input);
    return;
  }
  // One key at a time, no echo; Ctrl-C still reaches the control handler.
  state.savedInputMode = mode;
  DWORD raw = (mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT;
  if (SetConsoleMode(state.input, raw)) state.inputModeChanged = true;
  // Wine's console takes keys from its terminal only once a program has
  // read or peeked at its input; the key tests only count what it took.
  INPUT_RECORD record{};
  DWORD peeked = 0;
  PeekConsoleInputW(state.input, &record, 1, &peeked);
}

// Ctrl-Z is an ordinary key on Windows: there is no job control to hand the
// console over to.
void SuspendTerminal() {}
void ResumeTerminal() {}

void RestoreTerminal() {
  ConsoleState& state = State();
  FlushConsole();
  if (state.usedColour) {
    SetConsoleTextAttribute(state.output, state.savedAttributes);
    state.usedColour = false;
  }
  if (state.inputModeChanged) {
    // Keys typed ahead stay with the program, not with the shell.
    FlushConsoleInputBuffer(state.input);
    SetConsoleMode(state.input, state.savedInputMode);
    state.inputModeChanged = false;
  }
}

}  // namespace platform
