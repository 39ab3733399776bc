// The standalone box's side of the host: the port its client reaches it by
// (a new pseudo-terminal on Linux, one end of a null-modem pair of COM ports
// on Windows) and what tarvik-box says of that port in its help.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/serial_line.h"

namespace platform {

// The host's side of the box's wire.
class BoxPort {
 public:
  virtual ~BoxPort() = default;
  // What the client reaches the box by, printed once the box is ready.
  virtual std::string Name() const = 0;
  // The line as the client has it set.
  virtual LineSettings ClientSettings() = 0;
  // Writes as much of bytes as the client takes now; returns how many went.
  virtual std::size_t Write(const std::string& bytes) = 0;
  // Waits at most timeoutUs (nullopt: no limit) for bytes from the client.
  // Returns what came (empty when nothing did), or nullopt once the box is
  // to stop. Burns no processor time while it waits.
  virtual std::optional<std::string> Wait(std::optional<uint64_t> timeoutUs) = 0;
};

// What this host's tarvik-box says of its port.
struct BoxPortTexts {
  const char* portText;      // the help's lines after the usage line
  const char* hostOptions;   // the host's own options, listed before the box's
  const char* helpExample;   // the help's example options
  const char* usageExample;  // the example on a usage error's line
  // The usage error when no port=NAME was given; nullptr on a host whose
  // box makes its own port (and so takes no port= item).
  const char* unnamedPort;
};
const BoxPortTexts& HostBoxPortTexts();

// Opens the port the box serves: name is port=NAME's (empty where the host
// makes its own port), baud the rate the box listens at. From here on the
// host's stop requests (signals, Ctrl-C) make Wait return nullopt. Says why
// on stderr and returns nullptr when the port cannot be had.
std::unique_ptr<BoxPort> OpenHostBoxPort(const std::string& name, uint32_t baud);

}  // namespace platform
