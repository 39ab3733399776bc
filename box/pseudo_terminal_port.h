// The standalone box's port on Linux: the master side of a pseudo-terminal
// whose slave the client opens, on the real clock, ended by SIGINT, SIGTERM,
// SIGHUP or SIGQUIT. Shared by tarvik-box and the simulated board.
#pragma once

#include <signal.h>

#include <memory>
#include <optional>
#include <string>

#include "box/box_server.h"

namespace box {

class PseudoTerminalPort final : public BoxPort {
 public:
  // Opens the pseudo-terminal (raw, 115200 baud to start with) and takes the
  // stop signals; nullptr with a message on stderr, naming program, when it
  // cannot.
  static std::unique_ptr<PseudoTerminalPort> Open(const char* program);
  PseudoTerminalPort(int master, int slave, std::string slavePath, const sigset_t& waiting);
  ~PseudoTerminalPort() override;
  PseudoTerminalPort(const PseudoTerminalPort&) = delete;
  PseudoTerminalPort& operator=(const PseudoTerminalPort&) = delete;

  std::string Name() const override { return slavePath_; }
  platform::LineSettings ClientSettings() override;
  std::size_t Write(const std::string& bytes) override;
  std::optional<std::string> Wait(std::optional<uint64_t> timeoutUs) override;

 private:
  int master_;
  int slave_;
  std::string slavePath_;
  sigset_t waiting_;
};

}  // namespace box
