// The emulated box's wire trace as the tests read it (the format is in
// box/README.md): one entry per line with bytes on it.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace wire_trace {

// One line of the trace: a command as the box heard it and its reply, or
// bytes the box sent unasked (sent empty). A byte with a line error keeps its
// value; lineError says that one came with a mark (!F or !O).
struct WireCommand {
  double sentSeconds = 0;
  std::vector<int> sent;
  std::vector<int> reply;
  bool lineError = false;
  std::string note;  // the text after "#", e.g. "silent", "dropped: ..."
};

namespace detail {
inline std::vector<int> HexBytes(std::istringstream& in, std::string& token, bool& marked) {
  std::vector<int> bytes;
  token.clear();
  while (in >> token) {
    if (token == "<" || token == "#" || token == "@") return bytes;
    bytes.push_back(std::stoi(token.substr(0, 2), nullptr, 16));
    if (token.size() > 2) marked = true;
  }
  token.clear();
  return bytes;
}
}  // namespace detail

// The line as the trace shows it, without its times: for test messages.
inline std::string Text(const WireCommand& command) {
  std::string text;
  char hex[4];
  if (!command.sent.empty()) text += ">";
  for (int value : command.sent) {
    std::snprintf(hex, sizeof hex, " %02X", value);
    text += hex;
  }
  if (!command.reply.empty()) text += text.empty() ? "<" : " <";
  for (int value : command.reply) {
    std::snprintf(hex, sizeof hex, " %02X", value);
    text += hex;
  }
  if (command.lineError) text += " (line error)";
  if (!command.note.empty()) text += " # " + command.note;
  return text;
}

// A command as the tests write it: its letter (as a character when it is a
// printable one, else in hex) and its argument bytes in hex, e.g. "T 24",
// "x", "A 00 80".
inline std::string CommandText(const std::vector<int>& sent) {
  std::string text;
  char hex[4];
  for (std::size_t k = 0; k < sent.size(); ++k) {
    const int value = sent[k];
    if (k == 0 && value > 0x20 && value < 0x7F) {
      text += static_cast<char>(value);
      continue;
    }
    std::snprintf(hex, sizeof hex, k == 0 ? "%02X" : " %02X", value & 0xFF);
    text += hex;
  }
  return text;
}

inline std::vector<WireCommand> Read(const std::string& path) {
  std::vector<WireCommand> commands;
  std::istringstream lines(testing_support::ReadFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    WireCommand command;
    std::string token;
    in >> command.sentSeconds >> token;
    if (token == ">") command.sent = detail::HexBytes(in, token, command.lineError);
    if (token == "<") command.reply = detail::HexBytes(in, token, command.lineError);
    if (token == "@") {
      in >> token;  // the time the reply's last byte arrived
      token.clear();
      in >> token;
    }
    if (token == "#") {
      std::getline(in, command.note);
      if (!command.note.empty() && command.note[0] == ' ') command.note.erase(0, 1);
    }
    commands.push_back(command);
  }
  return commands;
}

}  // namespace wire_trace
