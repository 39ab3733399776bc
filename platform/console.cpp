// The text console: the program's text on its way out, the screen's fresh
// line, text from outside made safe, and the key tests and waits that the
// programs call. How the text reaches the screen and where keys come from
// is the host's (host_console.h).
#include "platform/console.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/host_console.h"
#include "platform/lines.h"
#include "platform/signals.h"
#include "platform/virtual_pc.h"

namespace {

struct ConsoleState {
  std::string pending;  // UTF-8 not yet written
  bool atLineStart = true;
  // The last text ended with a line feed: not even a carriage return's
  // overwritten line is open.
  bool lineEnded = true;
  // A key taken from the host, held until ReadKey takes it.
  bool haveKey = false;
  uint8_t key = 0;
};

ConsoleState& State() {
  static ConsoleState state;
  return state;
}

// Escape sequences, which do not move the cursor.
void AppendControl(std::string_view sequence) {
  ConsoleState& state = State();
  state.pending.append(sequence);
  if (state.pending.size() > 4096) platform::FlushConsole();
}

void Append(std::string_view utf8) {
  if (utf8.empty()) return;
  State().atLineStart = utf8.back() == '\n' || utf8.back() == '\r';
  State().lineEnded = utf8.back() == '\n';
  AppendControl(utf8);
}

// Tries to take one key without blocking.
bool TryReadKeyboard() {
  ConsoleState& state = State();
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

// What the user had on the screen stays there: the text that follows only
// starts on a line of its own.
void ClearScreen() {
  if (!State().atLineStart) Append("\n");
}

void ConsoleWrite(std::string_view cp866) {
  Append(Cp866ToUtf8(cp866));
}

void ConsoleWriteOutside(std::string_view cp866) {
  Append(VisibleControls(Cp866ToUtf8(cp866)));
}

bool KeyPressed() {
  platform::FlushConsole();
  platform::CheckPendingSignal();
  ConsoleState& state = State();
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
  ConsoleState& state = State();
  if (!WaitForKeyboard()) return 0;
  state.haveKey = false;
  return state.key;
}

void WaitForKey() {
  WaitForKeyboard();
}

namespace platform {

bool EnvironmentAllowsColours() {
  const char* noColour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  return (noColour == nullptr || *noColour == '\0') &&
         (term == nullptr || std::string_view(term) != "dumb");
}

void EndConsoleLine() {
  if (!State().lineEnded) Append("\n");
  FlushConsole();
}

std::string& PendingConsoleText() {
  return State().pending;
}

void AppendConsoleControl(std::string_view bytes) {
  AppendControl(bytes);
}

bool KeyHeld() {
  return State().haveKey;
}

void ForgetHeldKey() {
  State().haveKey = false;
  State().key = 0;
}

}  // namespace platform
