#include "link/port_kind.h"

#include <string>

#include "common/command_line_habits.h"
#include "common/say.h"
#include "common/text.h"
#include "platform/codepage.h"
#include "platform/host_serial_line.h"
#include "platform/port_settings.h"

const char* const BoxKindChoices = "own, standard or standard@115200";

BoxKind PortBoxKind(uint8_t portNumber) {
  const std::string kind = UpperCase(platform::PortBoxSetting(portNumber));
  if (kind.empty()) return BoxKind::Unset;
  if (kind == "OWN") return BoxKind::Own;
  if (kind == "STANDARD" || kind == "STANDARD@19200") return BoxKind::Standard;
  if (kind == "STANDARD@115200") return BoxKind::Standard115200;
  return BoxKind::NotUnderstood;
}

namespace {

std::string KindColumn(uint8_t portNumber) {
  switch (PortBoxKind(portNumber)) {
    case BoxKind::Unset:
      return "not set (the whole search)";
    case BoxKind::Own:
      return "own";
    case BoxKind::Standard:
      return "standard";
    case BoxKind::Standard115200:
      return "standard@115200";
    case BoxKind::NotUnderstood:
      break;
  }
  return Quoted(platform::PortBoxSetting(portNumber)) + " (not a kind: " + BoxKindChoices +
         "; the port is not searched)";
}

std::string DeviceColumn(uint8_t portNumber) {
  const std::string device = platform::PortDeviceSetting(portNumber);
  if (device == "none" || device.empty()) return "none (nothing attached)";
  if (device.rfind("emu:", 0) == 0) return VisibleControls(device) + " (the emulated box)";
  return VisibleControls(device) +
         (platform::NamesHostDevice(device) ? " (exists)" : " (no such device)");
}

}  // namespace

int ListPorts() {
  for (uint8_t port = 1; port <= 4; ++port) {
    const std::string line =
        "COM" + std::to_string(port) + " " + DeviceColumn(port) + ", box kind " + KindColumn(port);
    SayOutside(Utf8ToCp866(line));
    SayLine();
  }
  return 0;
}
