// The emulated box's option string: comma-separated key=value items (see
// box/README.md for every key).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "box/box_firmware.h"
#include "box/chips.h"

namespace box {

// A changed answer to one command letter: every occurrence, or only the n-th.
struct CommandFault {
  uint8_t letter = 0;
  uint32_t occurrence = 0;     // 0 = every one
  bool silent = false;         // swallowed with its arguments, not answered
  std::vector<uint8_t> reply;  // otherwise: carried out, answered with these bytes
};

struct LineFault {
  bool framing = false;     // else overrun
  uint64_t byteNumber = 0;  // counted from 1 over every byte sent to the PC
};

struct BoxOptions {
  Model model = Model::Tarvik;
  std::string version;     // empty: the model's default
  uint32_t baud = 0;       // 0: the model's own rate (own family 115200, the others 19200)
  std::string chip;        // empty: no chip
  bool chipNamed = false;  // a chip= option was given (chip=none too)
  std::string statePath;
  std::string tracePath;
  ChipOptions chipOptions;
  std::vector<CommandFault> commandFaults;
  std::vector<LineFault> lineFaults;
  FirmwareVariant variant;
  // After this command outside programming mode the box answers nothing
  // more until it is started again (letter 0: never).
  CommandFault hangAfter;
  uint32_t floodBytes = 0;
  // The flood follows the reply to this command (letter 0: the first command).
  CommandFault floodAfter;
};

// The values of model=, from the box's model table: "tarvik, tarvik-ff, ...".
std::string ModelOptionList();
// The same for the usage text, the default marked, the own family and the
// standard boxes on a line each.
std::string ModelOptionHelp(std::string_view indent);

// nullopt with a one-line reason in error when the text is not valid.
std::optional<BoxOptions> ParseBoxOptions(std::string_view text, std::string& error);

}  // namespace box
