#include "platform/port_settings.h"

#include <cstdlib>

#include "platform/host_process.h"
#include "platform/serial_line.h"
#include "platform/virtual_pc.h"

namespace platform {

std::string PortDeviceSetting(int comNumber) {
  const std::string name = "TARVIK_COM" + std::to_string(comNumber);
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? value : host::DefaultPortDevice(comNumber);
}

std::string PortBoxSetting(int comNumber) {
  const std::string name = "TARVIK_BOX" + std::to_string(comNumber);
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? value : std::string();
}

PortReach PortReachOf(int comNumber) {
  const SerialLine* line = AttachedLine(comNumber);
  if (line == nullptr) return PortReach::NothingAttached;
  switch (line->ConnectFailure()) {
    case LineFailure::None:
      return line->HungUp() ? PortReach::Gone : PortReach::Reached;
    case LineFailure::NoDevice:
      return PortReach::Absent;
    case LineFailure::Refused:
      return PortReach::Unopenable;
    case LineFailure::Held:
      return PortReach::Held;
  }
  return PortReach::Reached;
}

bool PortHasHostDevice(int comNumber) {
  const SerialLine* line = AttachedLine(comNumber);
  return line != nullptr && !line->IsEmulated();
}

}  // namespace platform
