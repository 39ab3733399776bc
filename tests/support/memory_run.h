// Runs of tarvik against the emulated box for the memory tests: the chip's
// state file to start from and to look at afterwards, and the wire trace as
// a list of commands.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/hex_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/wire_trace.h"

namespace memory_run {

// One command on the wire: the letter (as a character) and its argument
// bytes in hex, e.g. "A 00 80"; the reply bytes in hex.
struct Exchange {
  std::string sent;
  std::string reply;
};

inline std::string HexByte(unsigned value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

// The commands of the trace (bytes sent unasked left out), the letter as a
// character when it is one.
inline std::vector<Exchange> ReadTrace(const std::string& path) {
  std::vector<Exchange> exchanges;
  for (const wire_trace::WireCommand& command : wire_trace::Read(path)) {
    if (command.sent.empty()) continue;
    Exchange exchange;
    exchange.sent = wire_trace::CommandText(command.sent);
    for (const int value : command.reply) {
      if (!exchange.reply.empty()) exchange.reply += ' ';
      exchange.reply += HexByte(static_cast<unsigned>(value));
    }
    exchanges.push_back(exchange);
  }
  return exchanges;
}

inline std::vector<std::string> Sent(const std::vector<Exchange>& exchanges, std::size_t from = 0,
                                     std::size_t to = SIZE_MAX) {
  std::vector<std::string> sent;
  for (std::size_t k = from; k < std::min(to, exchanges.size()); ++k) {
    sent.push_back(exchanges[k].sent);
  }
  return sent;
}

// Index of the first exchange at or after from whose command starts with prefix.
inline std::size_t Find(const std::vector<Exchange>& exchanges, const std::string& prefix,
                        std::size_t from = 0) {
  for (std::size_t k = from; k < exchanges.size(); ++k) {
    if (exchanges[k].sent.rfind(prefix, 0) == 0) return k;
  }
  return exchanges.size();
}

inline std::size_t Count(const std::vector<Exchange>& exchanges, char letter) {
  return static_cast<std::size_t>(
      std::count_if(exchanges.begin(), exchanges.end(),
                    [&](const Exchange& e) { return !e.sent.empty() && e.sent[0] == letter; }));
}

// A chip's memory as the box's state file holds it ("flash ADDR BYTES...").
inline std::vector<uint8_t> StateMemory(const std::string& path, const std::string& tag,
                                        std::size_t size) {
  std::vector<uint8_t> memory(size, 0xFF);
  std::istringstream in(testing_support::ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key, address;
    fields >> key >> address;
    if (key != tag) continue;
    std::size_t at = std::stoul(address, nullptr, 16);
    std::string byte;
    while (fields >> byte && at < size)
      memory[at++] = static_cast<uint8_t>(std::stoul(byte, nullptr, 16));
  }
  return memory;
}

// A state file for the chip with the given memory contents (bytes by address).
inline void WriteState(
    const std::string& path, const std::string& chip,
    const std::map<std::string, std::map<uint32_t, std::vector<uint8_t>>>& memories) {
  std::string text = "tarvik-box state 1\nchip " + chip + "\n";
  for (const auto& [tag, runs] : memories) {
    for (const auto& [start, bytes] : runs) {
      for (std::size_t k = 0; k < bytes.size(); k += 16) {
        char address[16];
        std::snprintf(address, sizeof address, "%06zX", static_cast<std::size_t>(start + k));
        text += tag + " " + address;
        for (std::size_t j = k; j < std::min(bytes.size(), k + 16); ++j)
          text += " " + HexByte(bytes[j]);
        text += "\n";
      }
    }
  }
  testing_support::WriteFile(path, text);
}

struct Result {
  int exitCode = -1;
  std::string out;
  std::vector<Exchange> wire;
  std::string err;
};

// One run of tarvik (or another program) with the box on COM1; the chip's
// state lives in dir/chip.state, so that runs in the same directory follow
// each other.
class BoxRun {
 public:
  explicit BoxRun(std::string boxOptions, std::string program = "tarvik")
      : dir_(testing_support::MakeTempDir()),
        options_(std::move(boxOptions)),
        program_(std::move(program)) {}

  const std::string& Dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string StatePath() const { return Path("chip.state"); }

  void WriteHex(const std::string& name, const std::vector<std::string>& lines) const {
    testing_support::WriteFile(Path(name), hex_fixtures::Text(lines));
  }

  Result Run(const std::vector<std::string>& args, const std::string& keys = "",
             std::map<std::string, std::string> env = {},
             const std::string& extraOptions = "") const {
    testing_support::ProgramRun run;
    run.program = program_;
    run.args = args;
    run.keys = keys;
    run.env = std::move(env);
    std::string options = options_ + ",state=" + StatePath() + ",trace=" + Path("wire.trace");
    if (!extraOptions.empty()) options += "," + extraOptions;
    run.env["TARVIK_COM1"] = "emu:" + options;
    std::remove(Path("wire.trace").c_str());
    const testing_support::ProgramResult result = testing_support::RunProgram(run);
    return {result.exitCode, result.out, ReadTrace(Path("wire.trace")), result.err};
  }

 private:
  std::string dir_;
  std::string options_;
  std::string program_;
};

// The lines of the console text, the progress indicator's overwritten
// lines taken out.
inline std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : out) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c == '\r') {
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// wanted may hold several lines, which must follow each other.
inline bool HasLine(const std::string& out, const std::string& wanted) {
  const std::vector<std::string> lines = Lines(out);
  const std::vector<std::string> run = Lines(wanted + "\n");
  return std::search(lines.begin(), lines.end(), run.begin(), run.end()) != lines.end();
}

}  // namespace memory_run
