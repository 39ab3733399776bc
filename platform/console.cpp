// The text console: the program's text on its way out, the screen's fresh
// line and text from outside made safe. How the text reaches the screen is
// the host's (host_console.h); the key tests are polls (poll_point.cpp).
#include "platform/console.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/host_console.h"

namespace {

struct ConsoleState {
  std::string pending;  // UTF-8 not yet written
  bool atLineStart = true;
  // The last text ended with a line feed: not even a carriage return's
  // overwritten line is open.
  bool lineEnded = true;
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

}  // namespace platform
