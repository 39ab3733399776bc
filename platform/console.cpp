// The text console on standard output and the keyboard on standard input.
#include "platform/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/codepage.h"
#include "platform/machine.h"
#include "platform/virtual_pc.h"

namespace {

// After ESC or the first byte of a UTF-8 character, the rest of the key comes
// within this time; a lone ESC is ESC once it has passed.
constexpr int kKeyGapMs = 30;
// Longer "sequences" are garbage: they end as one key here.
constexpr std::size_t kLongestKey = 32;
// The key of a function or cursor key, or of bytes that make no character:
// neither Y nor ESC, and nothing to echo.
constexpr uint8_t kNoCharacterKey = 0;

struct ConsoleState {
  std::string pending;  // UTF-8 not yet written
  bool atLineStart = true;
  bool checkedTerminal = false;
  bool colours = false;
  bool usedColour = false;
  // Keyboard.
  bool keyboardIsTerminal = false;
  bool keyboardEnded = false;
  bool haveKey = false;
  uint8_t key = 0;
  std::string typed;  // terminal bytes read but not yet taken as keys
  bool rawMode = false;
  termios savedTermios{};
  termios rawTermios{};
};

ConsoleState& State() {
  static ConsoleState state;
  return state;
}

bool ColoursWanted() {
  ConsoleState& state = State();
  if (!state.checkedTerminal) {
    state.checkedTerminal = true;
    const char* noColour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    state.colours = isatty(STDOUT_FILENO) && (noColour == nullptr || *noColour == '\0') &&
                    (term == nullptr || std::string_view(term) != "dumb");
  }
  return state.colours;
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
  AppendControl(utf8);
}

bool IsContinuationByte(uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// The length of the UTF-8 character at the front of typed, or 0 while more of
// it may come. A byte that starts no character is a key of its own.
std::size_t CharacterLength(std::string_view typed, bool complete) {
  auto lead = static_cast<uint8_t>(typed[0]);
  std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 1;
  for (std::size_t at = 1; at < length; ++at) {
    if (at == typed.size()) return complete ? at : 0;
    if (!IsContinuationByte(static_cast<uint8_t>(typed[at]))) return at;
  }
  return length;
}

// The length of the key at the front of typed, which starts with ESC, or 0
// while more of it may come. A lone ESC is 1.
std::size_t EscapeLength(std::string_view typed, bool complete) {
  if (typed.size() < 2) return complete ? 1 : 0;
  auto second = static_cast<uint8_t>(typed[1]);
  if (second == KeyEsc) return 1;  // ESC pressed twice
  if (second == '[' || second == 'O') {
    // CSI or SS3: parameter and intermediate bytes, then one final byte. The
    // Linux console's F1..F5 are ESC [ [ letter.
    std::size_t at = 2;
    if (second == '[' && typed.size() > 2 && typed[2] == '[') at = 3;
    for (; at < typed.size() && at < kLongestKey; ++at) {
      auto byte = static_cast<uint8_t>(typed[at]);
      if (byte >= 0x40 && byte <= 0x7E) return at + 1;
      if (byte < 0x20 || byte > 0x3F) return at;  // broken off: what came is one key
    }
    return complete || at >= kLongestKey ? at : 0;
  }
  // Alt with another key: ESC and that key's character.
  if (second < 0x80) return 2;
  std::size_t character = CharacterLength(typed.substr(1), complete);
  return character == 0 ? 0 : 1 + character;
}

// The key that one key press's bytes make.
uint8_t KeyOf(std::string_view bytes) {
  auto first = static_cast<uint8_t>(bytes[0]);
  if (first == KeyEsc) return bytes.size() == 1 ? KeyEsc : kNoCharacterKey;
  if (first < 0x80) return first;
  // A letter typed on the terminal is that letter in CP866 (Cyrillic ones
  // too). A character that CP866 lacks, or bytes that make none, are '?':
  // never a plain ASCII key such as Y.
  if (bytes.size() >= 2 && CharacterLength(bytes, false) == bytes.size()) {
    std::string cp866 = Utf8ToCp866(bytes);
    if (cp866.size() == 1 && static_cast<uint8_t>(cp866[0]) >= 0x80) {
      return static_cast<uint8_t>(cp866[0]);
    }
  }
  return '?';
}

// Reads what the terminal has into typed, waiting up to timeoutMs for it.
bool ReadTyped(int timeoutMs) {
  ConsoleState& state = State();
  if (state.keyboardEnded) return false;
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {platform::SignalDescriptor(), POLLIN, 0}};
  int ready = poll(fds, timeoutMs > 0 && fds[1].fd >= 0 ? 2 : 1, timeoutMs);
  platform::CheckPendingSignal();
  if (ready <= 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) return false;
  char buffer[64];
  ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
  if (got > 0) {
    state.typed.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  if (got == 0 || (errno != EAGAIN && errno != EINTR)) state.keyboardEnded = true;
  return false;
}

// On a terminal one key press may be several bytes: an escape sequence or a
// UTF-8 character. They are gathered here into one key.
bool TryReadTerminalKey() {
  ConsoleState& state = State();
  if (state.typed.empty() && !ReadTyped(0)) return false;
  for (;;) {
    const bool escape = static_cast<uint8_t>(state.typed[0]) == KeyEsc;
    std::size_t length =
        escape ? EscapeLength(state.typed, false) : CharacterLength(state.typed, false);
    if (length == 0 && !ReadTyped(kKeyGapMs)) {
      length = escape ? EscapeLength(state.typed, true) : CharacterLength(state.typed, true);
    }
    if (length > 0) {
      state.key = KeyOf(std::string_view(state.typed).substr(0, length));
      state.typed.erase(0, length);
      state.haveKey = true;
      return true;
    }
  }
}

// Tries to take one byte of standard input without blocking.
bool TryReadKeyboard() {
  ConsoleState& state = State();
  if (state.haveKey) return true;
  if (state.keyboardIsTerminal) return TryReadTerminalKey();
  if (state.keyboardEnded) return false;
  if (!platform::KeyboardReadable()) return false;
  uint8_t byte = 0;
  ssize_t got = read(STDIN_FILENO, &byte, 1);
  if (got == 1) {
    state.key = byte;
    state.haveKey = true;
    return true;
  }
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) state.keyboardEnded = true;
  return false;
}

// Blocks until a key is there or standard input has ended.
bool WaitForKeyboard() {
  platform::FlushConsole();
  while (!TryReadKeyboard()) {
    if (State().keyboardEnded) return false;
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {platform::SignalDescriptor(), POLLIN, 0}};
    platform::CheckPendingSignal();
    poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
    platform::CheckPendingSignal();
    platform::NoteKeyboardPolled(fds[0].revents);
    platform::ServiceInterrupts();
  }
  return true;
}

}  // namespace

void SetTextColor(uint8_t color) {
  if (!ColoursWanted()) return;
  State().usedColour = true;
  switch (color) {
    case ColorLightGreen:
      AppendControl("\x1b[92m");
      break;
    case ColorLightRed:
      AppendControl("\x1b[91m");
      break;
    default:
      // The terminal's own foreground: readable on light backgrounds too.
      AppendControl("\x1b[39m");
      break;
  }
}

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
  bool mayTake = state.keyboardIsTerminal || platform::LineQuietForKeys();
  if (mayTake && TryReadKeyboard()) return true;
  if (platform::OpenPortHungUp()) {
    // The box's line has gone: the wait ends as ESC ends it.
    state.key = KeyEsc;
    state.haveKey = true;
    return true;
  }
  // A moment spent on a byte that was under way is no quiet moment: the
  // reply it brought is the caller's to see before a piped key is taken.
  uint64_t lineEventUs = 0;
  const bool lineBusy = !state.keyboardIsTerminal && platform::NextLineEvent(lineEventUs);
  platform::WaitALittle(platform::WaitKind::KeyPoll);
  if (lineBusy) return false;
  mayTake = state.keyboardIsTerminal || platform::LineQuietForKeys();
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

int KeyboardDescriptorForPoll() {
  ConsoleState& state = State();
  if (state.keyboardEnded || state.haveKey || !state.typed.empty()) return -1;
  if (!state.keyboardIsTerminal && !LineQuietForKeys()) return -1;
  return STDIN_FILENO;
}

void FlushConsole() {
  ConsoleState& state = State();
  std::size_t done = 0;
  while (done < state.pending.size()) {
    if (platform::EndingBySignal()) {
      // Ending at once: what a stalled reader does not take now is dropped.
      pollfd out{STDOUT_FILENO, POLLOUT, 0};
      if (poll(&out, 1, 0) <= 0) break;
    }
    ssize_t n = write(STDOUT_FILENO, state.pending.data() + done, state.pending.size() - done);
    if (n < 0 && errno == EINTR) {
      platform::CheckPendingSignal();
      continue;
    }
    if (n <= 0) break;  // a closed output loses the text, not the run
    done += static_cast<std::size_t>(n);
  }
  state.pending.clear();
}

void StartKeyboard() {
  ConsoleState& state = State();
  state.keyboardIsTerminal = isatty(STDIN_FILENO);
  if (!state.keyboardIsTerminal) return;
  if (tcgetattr(STDIN_FILENO, &state.savedTermios) != 0) return;
  termios raw = state.savedTermios;
  // One key at a time, no echo; Ctrl-C still interrupts.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | IXON));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    state.rawMode = true;
    state.rawTermios = raw;
  }
}

void ResetKeyboard() {
  ConsoleState& state = State();
  state.haveKey = false;
  state.keyboardEnded = false;
  state.key = 0;
  state.typed.clear();
}

// Ctrl-Z hands the shell a normal terminal; fg gives the program its keys back.
// Both run in signal handlers: tcsetattr is safe there.
void SuspendTerminal() {
  ConsoleState& state = State();
  if (state.rawMode) tcsetattr(STDIN_FILENO, TCSANOW, &state.savedTermios);
}

void ResumeTerminal() {
  ConsoleState& state = State();
  // Continued in the background (bg, or kill's SIGCONT): touching the
  // terminal would stop the program again; fg continues it once more.
  if (state.rawMode && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
    tcsetattr(STDIN_FILENO, TCSANOW, &state.rawTermios);
  }
}

void RestoreTerminal() {
  ConsoleState& state = State();
  if (state.usedColour) {
    AppendControl("\x1b[39m");  // only the foreground was ever changed
    state.usedColour = false;
  }
  FlushConsole();
  if (!state.keyboardIsTerminal) return;
  // Not in the background: the terminal is then the shell's, and touching it
  // would stop the program.
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  if (foreground != -1 && foreground != getpgrp()) return;
  // Keys typed but not taken would reach the shell as a command line.
  tcflush(STDIN_FILENO, TCIFLUSH);
  if (state.rawMode) {
    tcsetattr(STDIN_FILENO, TCSANOW, &state.savedTermios);
    state.rawMode = false;
  }
}

}  // namespace platform
