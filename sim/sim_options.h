// The simulated board's command line: the firmware's ELF file, then one
// option string of comma-separated key=value items, the chip items the same
// as tarvik-box's and a few of the board's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "box/chips.h"
#include "sim/spi_target.h"

namespace sim {

struct SimOptions {
  std::string firmwarePath;
  std::string chip;  // database name; empty: an empty socket
  std::string statePath;
  box::ChipOptions chipOptions;
  TargetFaults faults;
  // The board resets whenever the client sets its line (as opening the port
  // does through DTR) and spends this long in its bootloader; 0: no reset.
  uint32_t autoResetMs = 0;
};

// nullopt with a one-line reason in error when the options are not valid.
std::optional<SimOptions> ParseSimOptions(std::string_view firmwarePath, std::string_view text,
                                          std::string& error);

std::string SimHelp();

}  // namespace sim
