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

struct ConsoleState {
  std::string pending;  // UTF-8 not yet written
  bool checkedTerminal = false;
  bool colours = false;
  bool usedColour = false;
  // Keyboard.
  bool keyboardIsTerminal = false;
  bool keyboardEnded = false;
  bool haveKey = false;
  uint8_t key = 0;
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
    state.colours = isatty(STDOUT_FILENO) && std::getenv("NO_COLOR") == nullptr;
  }
  return state.colours;
}

void Append(std::string_view utf8) {
  ConsoleState& state = State();
  state.pending.append(utf8);
  if (state.pending.size() > 4096) platform::FlushConsole();
}

// Tries to take one byte of standard input without blocking.
bool TryReadKeyboard() {
  ConsoleState& state = State();
  if (state.haveKey) return true;
  if (state.keyboardEnded) return false;
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  if (poll(&fd, 1, 0) <= 0) return false;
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
      Append("\x1b[92m");
      break;
    case ColorLightRed:
      Append("\x1b[91m");
      break;
    default:
      Append("\x1b[97m");
      break;
  }
}

void ClearScreen() {
  if (ColoursWanted()) Append("\x1b[2J\x1b[H");
}

void ConsoleWrite(std::string_view cp866) {
  Append(Cp866ToUtf8(cp866));
}

void ConsoleWriteOutside(std::string_view cp866) {
  std::string safe;
  for (char c : cp866) {
    auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != 7) {
      // The Unicode picture of the control character, e.g. ␛ for ESC.
      Append(Cp866ToUtf8(safe));
      safe.clear();
      char32_t picture = 0x2400 + byte;
      std::string utf8 = {static_cast<char>(0xE0 | (picture >> 12)),
                          static_cast<char>(0x80 | ((picture >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (picture & 0x3F))};
      Append(utf8);
    } else {
      safe += c;
    }
  }
  Append(Cp866ToUtf8(safe));
}

bool KeyPressed() {
  platform::FlushConsole();
  platform::CheckPendingSignal();
  ConsoleState& state = State();
  bool mayTake = state.keyboardIsTerminal || platform::LineQuietForKeys();
  if (mayTake && TryReadKeyboard()) return true;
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
  if (state.keyboardEnded || state.haveKey) return -1;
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
    Append("\x1b[0m");
    state.usedColour = false;
  }
  FlushConsole();
  if (state.rawMode) {
    tcsetattr(STDIN_FILENO, TCSANOW, &state.savedTermios);
    state.rawMode = false;
  }
}

}  // namespace platform
