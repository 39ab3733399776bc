#include "box/box_options.h"

#include <charconv>

#include "box/chip_catalog.h"

namespace box {
namespace {

// Takes decimal, or hexadecimal after "0x" or "$": "0x1F" and "$1F" give 31. The whole text must
// be digits, so signs, blanks and trailing characters fail, as do a bare "0x" or "$" and numbers
// too large for 64 bits. value is left untouched on failure.
bool ParseNumber(std::string_view text, uint64_t maxValue, uint64_t& value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  } else if (!text.empty() && text[0] == '$') {
    text.remove_prefix(1);
    base = 16;
  }
  uint64_t result = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || result > maxValue) {
    return false;
  }
  value = result;
  return true;
}

// Reads two digits per byte: "1E9307" gives 1E, 93, 07. Comparing end with the end of the pair
// rejects "1G", where conversion stops after one digit, and likewise an "0x" prefix. On failure
// out may hold the bytes read so far.
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& out) {
  if (text.empty() || text.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    uint8_t b = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, b, 16);
    if (ec != std::errc() || end != text.data() + i + 2) return false;
    out.push_back(b);
  }
  return true;
}

// "P" or "P#2": a command letter and, optionally, which occurrence.
bool ParseLetter(std::string_view text, CommandFault& fault) {
  if (text.empty()) return false;
  fault.letter = static_cast<uint8_t>(text[0]);
  text.remove_prefix(1);
  if (text.empty()) return true;
  uint64_t n = 0;
  // Zero is refused because an occurrence of 0 stands for every one. Without "#" the field keeps
  // the value it had.
  if (text[0] != '#' || !ParseNumber(text.substr(1), 0xFFFFFFFF, n) || n == 0) return false;
  fault.occurrence = static_cast<uint32_t>(n);
  return true;
}

std::string Quote(std::string_view text) {
  return "'" + std::string(text) + "'";
}

}  // namespace

std::string ModelOptionList() {
  std::string list;
  for (const ModelInfo& model : Models()) {
    if (!list.empty()) list += ", ";
    list += model.option;
  }
  return list;
}

std::string ModelOptionHelp(std::string_view indent) {
  std::string own, standard;
  for (const ModelInfo& model : Models()) {
    std::string& list = model.own ? own : standard;
    if (!list.empty()) list += ", ";
    list += model.option;
    if (model.model == BoxOptions{}.model) list += " (default)";
  }
  return own + ": the own family;\n" + std::string(indent) + standard + ": standard boxes\n";
}

std::optional<BoxOptions> ParseBoxOptions(std::string_view text, std::string& error) {
  BoxOptions options;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item.empty()) continue;
    std::size_t equals = item.find('=');
    std::string_view key = item.substr(0, equals);
    std::string_view value =
        equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
    const bool hasValue = equals != std::string_view::npos;
    auto bad = [&](std::string_view why) {
      error = "option " + Quote(item) + ": " + std::string(why);
      return std::nullopt;
    };
    uint64_t n = 0;
    if (key == "busy" || key == "writefail") {
      if (hasValue) return bad("takes no value");
      (key == "busy" ? options.chipOptions.neverReady : options.chipOptions.writeFail) = true;
      continue;
    }
    if (!hasValue) return bad("needs a value (key=value)");
    if (key == "model") {
      const ModelInfo* model = FindModel(value);
      if (!model) return bad("model is one of " + ModelOptionList());
      options.model = model->model;
    } else if (key == "version") {
      if (value.empty() || value.size() > 16) return bad("1 to 16 characters");
      options.version = std::string(value);
    } else if (key == "name") {
      if (value.empty() || value.size() > 16) return bad("1 to 16 characters");
      options.variant.name = std::string(value);
    } else if (key == "nochip") {
      if (!ParseHexBytes(value, options.variant.noChipReply) ||
          options.variant.noChipReply.size() > 16) {
        return bad("1 to 16 bytes in hex, e.g. nochip=21");
      }
    } else if (key == "hang") {
      if (!ParseLetter(value, options.hangAfter)) return bad("a command letter, optionally #N");
    } else if (key == "baud") {
      if (value != "115200" && value != "19200") return bad("the box listens at 115200 or 19200");
      options.baud = value == "19200" ? 19200 : 115200;
    } else if (key == "chip") {
      options.chipNamed = true;
      if (value == "none") {
        options.chip.clear();
      } else if (const ChipInfo* chip = FindChip(value)) {
        options.chip = std::string(chip->name);
      } else {
        return bad("unknown chip");
      }
    } else if (key == "state") {
      if (value.empty()) return bad("needs a file name");
      options.statePath = std::string(value);
    } else if (key == "trace") {
      if (value.empty()) return bad("needs a file name");
      options.tracePath = std::string(value);
    } else if (key == "cal") {
      if (!ParseNumber(value, 0xFF, n)) return bad("a byte value, 0 to 255");
      options.chipOptions.calibration = static_cast<uint8_t>(n);
    } else if (key == "signature") {
      std::vector<uint8_t> bytes;
      if (!ParseHexBytes(value, bytes) || bytes.size() != 3)
        return bad("six hex digits, byte 0 first");
      options.chipOptions.signature = std::array<uint8_t, 3>{bytes[0], bytes[1], bytes[2]};
    } else if (key == "silent") {
      CommandFault fault;
      fault.silent = true;
      if (!ParseLetter(value, fault)) return bad("a command letter, optionally #N");
      options.commandFaults.push_back(fault);
    } else if (key == "reply") {
      // The letter may itself be ':', so the reply bytes follow the last colon.
      std::size_t colon = value.rfind(':');
      CommandFault fault;
      if (colon == std::string_view::npos || colon == 0 ||
          !ParseLetter(value.substr(0, colon), fault) ||
          !ParseHexBytes(value.substr(colon + 1), fault.reply)) {
        return bad("LETTER[#N]:HEXBYTES, e.g. reply=P:1B");
      }
      options.commandFaults.push_back(fault);
    } else if (key == "lineerror") {
      std::size_t at = value.find('@');
      std::string_view kind = value.substr(0, at);
      LineFault fault;
      fault.framing = kind == "framing";
      if (at == std::string_view::npos || (kind != "framing" && kind != "overrun") ||
          !ParseNumber(value.substr(at + 1), UINT64_MAX, fault.byteNumber) ||
          fault.byteNumber == 0) {
        return bad("framing@N or overrun@N, N counted from 1");
      }
      options.lineFaults.push_back(fault);
    } else if (key == "flood") {
      std::size_t at = value.find('@');
      if (!ParseNumber(value.substr(0, at), 4096, n) ||
          (at != std::string_view::npos &&
           !ParseLetter(value.substr(at + 1), options.floodAfter))) {
        return bad("a count, 0 to 4096, optionally @LETTER[#N]");
      }
      options.floodBytes = static_cast<uint32_t>(n);
    } else if (key == "poll") {
      if (!ParseNumber(value, 1000000, n)) return bad("a count of refused polls");
      options.chipOptions.busyPolls = static_cast<uint32_t>(n);
    } else if (key == "writetime") {
      if (!ParseNumber(value, 60000000, n)) return bad("microseconds, up to 60000000");
      options.chipOptions.writeTimeUs = static_cast<uint32_t>(n);
    } else if (key == "a2") {
      if (value != "0" && value != "1") return bad("0 or 1");
      options.chipOptions.a2High = value == "1";
    } else {
      return bad("unknown key");
    }
  }
  // Standard boxes listen at the standard protocol's 19200 baud.
  if (options.baud == 0) options.baud = Describe(options.model).own ? 115200 : 19200;
  return options;
}

}  // namespace box
