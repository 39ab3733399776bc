// The emulated box's wire trace as the tests read it (the format is in
// box/README.md): one entry per line with bytes on it.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace wire_trace {

// One line of the trace: a command as the box heard it and its reply, or
// bytes the box sent unasked (sent empty). A byte with a line error keeps its
// value; the mark is dropped.
struct WireCommand {
  double sentSeconds = 0;
  std::vector<int> sent;
  std::vector<int> reply;
  std::string note;  // the text after "#", e.g. "silent", "dropped: ..."
};

namespace detail {
inline std::vector<int> HexBytes(std::istringstream& in, std::string& token) {
  std::vector<int> bytes;
  token.clear();
  while (in >> token) {
    if (token == "<" || token == "#" || token == "@") return bytes;
    bytes.push_back(std::stoi(token.substr(0, 2), nullptr, 16));
  }
  token.clear();
  return bytes;
}
}  // namespace detail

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
    if (token == ">") command.sent = detail::HexBytes(in, token);
    if (token == "<") command.reply = detail::HexBytes(in, token);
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
