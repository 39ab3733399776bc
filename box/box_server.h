// The standalone box's serving loop, shared by each host's tarvik-box: the
// emulated box on the real clock behind a port that the host opens (a
// pseudo-terminal on Linux, a COM port on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/serial_line.h"

namespace box {

// The host's side of the wire.
class BoxPort {
 public:
  virtual ~BoxPort() = default;
  // What the client reaches the box by, printed once the box is ready.
  virtual std::string Name() const = 0;
  // The line as the client has it set.
  virtual platform::LineSettings ClientSettings() = 0;
  // Writes as much of bytes as the client takes now; returns how many went.
  virtual std::size_t Write(const std::string& bytes) = 0;
  // Waits at most timeoutUs (nullopt: no limit) for bytes from the client.
  // Returns what came (empty when nothing did), or nullopt once the box is
  // to stop. Burns no processor time while it waits.
  virtual std::optional<std::string> Wait(std::optional<uint64_t> timeoutUs) = 0;
};

// Serves the box built from options until port says stop; the state and the
// trace are written out at the end. The options must have parsed.
void ServeBox(BoxPort& port, const std::string& options);

// The --help text: what the host says of its port (its first lines, after
// the usage line), the options (the host's own first), and the example.
std::string BoxHelp(const char* portText, const char* hostOptions, const char* example);

// One line on stderr for bad options or arguments; returns the exit code 2.
int BoxUsage(const char* message, const char* example);

// The command line: --help or -h prints help, --version the version;
// otherwise one option string,
// put in options and checked. When port is given, the port=NAME items are
// the host's: taken out of options, the last one's name put in port.
// Returns the exit code when the program is done, nullopt when it goes on.
std::optional<int> ReadBoxArguments(int argc, char** argv, const std::string& help,
                                    const char* example, std::string& options,
                                    std::string* port = nullptr);

}  // namespace box
