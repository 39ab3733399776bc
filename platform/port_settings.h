// What the user set for each COM port (the device of TARVIK_COMn and the
// kind of box of TARVIK_BOXn) and how its line could be reached, for the
// search and its report.
#pragma once

#include <string>

namespace platform {

// TARVIK_COMn as set, or the host's device for COMn when it is unset.
std::string PortDeviceSetting(int comNumber);
// TARVIK_BOXn as set; empty when it is unset.
std::string PortBoxSetting(int comNumber);

enum class PortReach {
  Reached,          // something is on the wire (or nothing has tried yet)
  NothingAttached,  // TARVIK_COMn=none
  Absent,           // no such device, or no hardware behind it
  Unopenable,       // the device refused this user, or is no serial line
  Held,             // another program holds the device
  Gone,             // the far end went away
};

// How COMn's line was found when the driver last tried to open it.
PortReach PortReachOf(int comNumber);
// True when COMn is attached to a host device (a serial port, an adapter, a
// pseudo-terminal) rather than to the emulated box or nothing.
bool PortHasHostDevice(int comNumber);

}  // namespace platform
