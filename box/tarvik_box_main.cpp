// tarvik-box: the emulated programmer box on the real clock, behind the port
// that the host gives it, for the programs or any other client.
#include <memory>
#include <optional>
#include <string>

#include "box/box_options.h"
#include "box/box_server.h"
#include "platform/host_box_port.h"

int main(int argc, char** argv) {
  const platform::BoxPortTexts& host = platform::HostBoxPortTexts();
  const std::string help = box::BoxHelp(host.portText, host.hostOptions, host.helpExample);
  std::string options;
  std::string portName;
  if (std::optional<int> done = box::ReadBoxArguments(argc, argv, help, host.usageExample, options,
                                                      host.unnamedPort ? &portName : nullptr)) {
    return *done;
  }
  if (host.unnamedPort && portName.empty()) {
    return box::BoxUsage(host.unnamedPort, host.usageExample);
  }
  std::string error;
  const uint32_t baud = box::ParseBoxOptions(options, error)->baud;
  std::unique_ptr<platform::BoxPort> port = platform::OpenHostBoxPort(portName, baud);
  if (!port) return 1;
  box::ServeBox(*port, options);
  return 0;
}
