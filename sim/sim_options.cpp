#include "sim/sim_options.h"

#include <charconv>

#include "box/box_options.h"

namespace sim {
namespace {

// The bootloader of the common boards listens about this long after a reset.
constexpr uint32_t kBootloaderWaitMs = 1000;

bool ParseCount(std::string_view text, uint32_t maxValue, uint32_t& value) {
  uint32_t result = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || result > maxValue) {
    return false;
  }
  value = result;
  return true;
}

}  // namespace

std::optional<SimOptions> ParseSimOptions(std::string_view firmwarePath, std::string_view text,
                                          std::string& error) {
  SimOptions options;
  options.firmwarePath = std::string(firmwarePath);
  if (options.firmwarePath.empty()) {
    error = "give the firmware's ELF file first";
    return std::nullopt;
  }
  // The board's own items are taken out; the chip's go to the box's parser.
  std::string chipItems;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item.empty()) continue;
    const std::size_t equals = item.find('=');
    const std::string_view key = item.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
    auto bad = [&](std::string_view why) {
      error = "option '" + std::string(item) + "': " + std::string(why);
      return std::nullopt;
    };
    if (key == "autoreset") {
      options.autoResetMs = kBootloaderWaitMs;
      if (equals != std::string_view::npos && !ParseCount(value, 10000, options.autoResetMs)) {
        return bad("the bootloader's wait in milliseconds, up to 10000");
      }
    } else if (key == "resetheld") {
      if (equals != std::string_view::npos) return bad("takes no value");
      options.faults.resetHeld = true;
    } else if (key == "targetclock") {
      if (!ParseCount(value, 100'000'000, options.faults.clockHz) || options.faults.clockHz == 0) {
        return bad("the target's clock in Hz");
      }
    } else if (key == "model" || key == "version" || key == "baud" || key == "trace" ||
               key == "silent" || key == "reply" || key == "lineerror" || key == "flood") {
      return bad("not an option of the simulated board: its firmware decides");
    } else {
      if (key == "busy") options.faults.neverReady = true;
      chipItems += std::string(chipItems.empty() ? "" : ",") + std::string(item);
    }
  }
  const std::optional<box::BoxOptions> chip = box::ParseBoxOptions(chipItems, error);
  if (!chip) return std::nullopt;
  options.chip = chip->chip;
  options.statePath = chip->statePath;
  options.chipOptions = chip->chipOptions;
  return options;
}

std::string SimHelp() {
  return "usage: tarvik-sim FIRMWARE.elf [OPTIONS]\n"
         "       tarvik-sim --help | --version\n"
         "Runs the box's firmware on a simulated ATmega328P board at 16 MHz, on the real\n"
         "clock, with the chip in its socket, and serves the board's serial port on a\n"
         "pseudo-terminal. Prints the pseudo-terminal's path and listens there until\n"
         "SIGINT or SIGTERM; then saves the chip's state and says how far the simulation\n"
         "fell behind the real clock at worst.\n"
         "OPTIONS are comma-separated key=value items; later items override earlier.\n"
         "\n"
         "  chip=NAME            the chip in the socket, by its database name; none: empty\n"
         "  state=PATH           the chip's contents, read at start and saved at the end\n"
         "  cal=N                calibration byte 0 (default 0xA7)\n"
         "  signature=1E9307     the signature the chip reports, byte 0 first\n"
         "  writefail            programming never changes a cell (a worn chip)\n"
         "  busy                 the chip stays busy after its first write\n"
         "  a2=1                 a configuration memory with its A2 pin high\n"
         "  writetime=US         a configuration memory's page write time (default 5000)\n"
         "  poll=N               after a page write the memory refuses the next N polls\n"
         "  resetheld            the target's RESET is held at its running level\n"
         "  targetclock=HZ       the target's clock (default 1 MHz AVR, 12 MHz AT89);\n"
         "                       a faster SCK than it can follow garbles the bytes\n"
         "  autoreset[=MS]       the board resets each time the client sets its line, as\n"
         "                       a board with DTR auto-reset does on port open, and waits\n"
         "                       MS (default 1000) in its bootloader\n"
         "\n"
         "example: tarvik-sim build/firmware/tarvik-box-firmware.elf "
         "chip=ATMEGA8,state=/tmp/m8.state\n";
}

}  // namespace sim
