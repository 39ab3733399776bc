// The Linux side of the console: standard output written as it is, colours
// as terminal sequences, and the keyboard on standard input (a terminal in
// raw mode, one key press one key, or a pipe, one byte one key).
#include "platform/host_console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/dos_clock.h"
#include "platform/host_clock.h"
#include "platform/keyboard.h"
#include "platform/linux/host_waits.h"
#include "platform/poll_point.h"
#include "platform/signals.h"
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
  bool checkedTerminal = false;
  bool colours = false;
  bool usedColour = false;
  // Keyboard.
  bool keyboardIsTerminal = false;
  bool keyboardEnded = false;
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
    state.colours = isatty(STDOUT_FILENO) && platform::EnvironmentAllowsColours();
  }
  return state.colours;
}

// In the terminal's foreground process group (or on a terminal that is not
// the controlling one, where job control does not apply). A background run
// that touched the terminal's modes, or read from it, would be stopped.
bool InForeground() {
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground == -1 || foreground == getpgrp();
}

// The same for the key polls of every wait, asked of the terminal at most
// every kForegroundCheckUs: two system calls per poll would double what an
// exchange with the box costs. A run moved to the background by job control
// was stopped and continued meanwhile, which takes longer than that.
constexpr uint64_t kForegroundCheckUs = 50000;
bool InForegroundForPolls() {
  static uint64_t checkedAtUs = 0;
  static bool inForeground = false;
  const uint64_t now = platform::host::MonotonicUs();
  if (checkedAtUs == 0 || now - checkedAtUs >= kForegroundCheckUs) {
    inForeground = InForeground();
    checkedAtUs = now;
  }
  return inForeground;
}

// One key at a time, no echo; Ctrl-C still interrupts. The settings found
// at this moment are the ones given back. Safe in a signal handler.
void EnterRawMode() {
  ConsoleState& state = State();
  if (state.rawMode || !state.keyboardIsTerminal || !InForeground()) return;
  if (tcgetattr(STDIN_FILENO, &state.savedTermios) != 0) return;
  termios raw = state.savedTermios;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | IXON));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    state.rawMode = true;
    state.rawTermios = raw;
  }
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
bool TryReadTerminalKey(uint8_t& key) {
  ConsoleState& state = State();
  // On the real clock every wait's poll watches the terminal: what it saw
  // there saves a poll of its own. Virtual time passes without such polls.
  const bool mayHaveKey = platform::ClockIsVirtual() || platform::KeyboardReadable();
  if (state.typed.empty() && !(mayHaveKey && ReadTyped(0))) return false;
  for (;;) {
    const bool escape = static_cast<uint8_t>(state.typed[0]) == KeyEsc;
    std::size_t length =
        escape ? EscapeLength(state.typed, false) : CharacterLength(state.typed, false);
    if (length == 0 && !ReadTyped(kKeyGapMs)) {
      length = escape ? EscapeLength(state.typed, true) : CharacterLength(state.typed, true);
    }
    if (length > 0) {
      key = KeyOf(std::string_view(state.typed).substr(0, length));
      state.typed.erase(0, length);
      return true;
    }
  }
}

}  // namespace

// On a terminal one key press, else one byte of standard input. A run in the
// background takes no key here: what is typed then is the shell's.
bool platform::host::TakeKey(uint8_t& key) {
  ConsoleState& state = State();
  if (state.keyboardIsTerminal)
    return (!state.typed.empty() || InForegroundForPolls()) && TryReadTerminalKey(key);
  if (state.keyboardEnded) return false;
  if (!platform::KeyboardReadable()) return false;
  uint8_t byte = 0;
  ssize_t got = read(STDIN_FILENO, &byte, 1);
  if (got == 1) {
    key = byte;
    return true;
  }
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) state.keyboardEnded = true;
  return false;
}

bool platform::host::BlockForKey() {
  ConsoleState& state = State();
  if (state.keyboardEnded) return false;
  if (state.keyboardIsTerminal && !InForeground()) {
    // A key is needed in the background: the read stops the run (SIGTTIN)
    // as it stops any program, and fg lets it go on with the terminal raw.
    char byte = 0;
    ssize_t got = read(STDIN_FILENO, &byte, 1);
    platform::CheckPendingSignal();
    if (got == 1) state.typed.push_back(byte);
    // EIO: nobody will ever bring the run to the foreground (an orphaned
    // process group), so no key comes.
    if (got == 0 || (got < 0 && errno == EIO)) state.keyboardEnded = true;
    return !state.keyboardEnded;
  }
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {platform::SignalDescriptor(), POLLIN, 0}};
  platform::CheckPendingSignal();
  poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
  platform::CheckPendingSignal();
  platform::NoteKeyboardPolled(fds[0].revents);
  platform::ServiceInterrupts();
  return true;
}

void SetTextColor(uint8_t color) {
  if (!ColoursWanted()) return;
  State().usedColour = true;
  switch (color) {
    case ColorLightGreen:
      platform::AppendConsoleControl("\x1b[92m");
      break;
    case ColorLightRed:
      platform::AppendConsoleControl("\x1b[91m");
      break;
    default:
      // The terminal's own foreground: readable on light backgrounds too.
      platform::AppendConsoleControl("\x1b[39m");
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

int KeyboardDescriptorForPoll() {
  ConsoleState& state = State();
  if (state.keyboardEnded || KeyHeld() || !state.typed.empty()) return -1;
  if (!state.keyboardIsTerminal && !LineQuietForKeys()) return -1;
  if (state.keyboardIsTerminal && !InForegroundForPolls()) return -1;
  return STDIN_FILENO;
}

void FlushConsole() {
  std::string& pending = PendingConsoleText();
  std::size_t done = 0;
  while (done < pending.size()) {
    if (platform::EndingBySignal()) {
      // Ending at once: what a stalled reader does not take now is dropped.
      pollfd out{STDOUT_FILENO, POLLOUT, 0};
      if (poll(&out, 1, 0) <= 0) break;
    }
    ssize_t n = write(STDOUT_FILENO, pending.data() + done, pending.size() - done);
    if (n < 0 && errno == EINTR) {
      platform::CheckPendingSignal();
      continue;
    }
    if (n <= 0) break;  // a closed output loses the text, not the run
    done += static_cast<std::size_t>(n);
  }
  pending.clear();
}

// Started in the background, the terminal stays as it is until fg.
void StartKeyboard() {
  State().keyboardIsTerminal = isatty(STDIN_FILENO);
  EnterRawMode();
}

void ResetKeyboard() {
  ConsoleState& state = State();
  ForgetHeldKey();
  state.keyboardEnded = false;
  state.typed.clear();
}

// Ctrl-Z hands the shell a normal terminal; fg gives the program its keys back.
// Both run in signal handlers: tcsetattr is safe there.
void SuspendTerminal() {
  ConsoleState& state = State();
  if (state.rawMode && InForeground()) tcsetattr(STDIN_FILENO, TCSANOW, &state.savedTermios);
}

void ResumeTerminal() {
  ConsoleState& state = State();
  // Continued in the background (bg, or kill's SIGCONT): touching the
  // terminal would stop the program again; fg continues it once more.
  if (!InForeground()) return;
  if (state.rawMode) {
    tcsetattr(STDIN_FILENO, TCSANOW, &state.rawTermios);
  } else {
    EnterRawMode();  // started in the background, now brought to the foreground
  }
}

void RestoreTerminal() {
  ConsoleState& state = State();
  if (state.usedColour) {
    AppendConsoleControl("\x1b[39m");  // only the foreground was ever changed
    state.usedColour = false;
  }
  FlushConsole();
  if (!state.keyboardIsTerminal) return;
  // Not in the background: the terminal is then the shell's, and touching it
  // would stop the program.
  if (!InForeground()) return;
  // Keys typed but not taken would reach the shell as a command line.
  tcflush(STDIN_FILENO, TCIFLUSH);
  if (state.rawMode) {
    tcsetattr(STDIN_FILENO, TCSANOW, &state.savedTermios);
    state.rawMode = false;
  }
}

}  // namespace platform
