// The standalone box's serving loop, shared by each host's tarvik-box: the
// emulated box on the real clock behind a port that the host opens
// (platform/host_box_port.h: a pseudo-terminal on Linux, a COM port on Windows).
#pragma once

#include <optional>
#include <string>

#include "platform/host_box_port.h"

namespace box {

// Serves the box built from options until port says stop; the state and the
// trace are written out at the end. The options must have parsed.
void ServeBox(platform::BoxPort& port, const std::string& options);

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
