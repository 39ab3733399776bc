// tarvik-box: the emulated programmer box behind a pseudo-terminal, on the
// real clock, for the programs (TARVIK_COMn=/dev/pts/N) or any other client.
#include <memory>
#include <string>

#include "box/box_server.h"
#include "box/pseudo_terminal_port.h"

namespace {

const char kExample[] = "model=tarvik,chip=ATMEGA8,state=/tmp/m8.state";

}  // namespace

int main(int argc, char** argv) {
  const std::string help = box::BoxHelp(
      "Serves an emulated programmer box on a pseudo-terminal, on the real clock.\n"
      "Prints the pseudo-terminal's path and listens there until SIGINT or SIGTERM.\n",
      "", "model=avrisp,chip=ATMEGA8,state=/tmp/m8.state");
  std::string options;
  if (std::optional<int> done = box::ReadBoxArguments(argc, argv, help, kExample, options)) {
    return *done;
  }
  std::unique_ptr<box::PseudoTerminalPort> port = box::PseudoTerminalPort::Open("tarvik-box");
  if (!port) return 1;
  box::ServeBox(*port, options);
  return 0;
}
