#include "link/detect.h"

#include <string>

#include "common/say.h"
#include "link/box_commands.h"
#include "link/serial_port.h"

namespace {
// What the version reads as until a box has said its own.
constexpr const char* kVersionBeforeDetection = " ATMEL";
}  // namespace

bool ProgrammerFound = false;
std::string ProgrammerId;
std::string ProgrammerVersion = kVersionBeforeDetection;
uint8_t FoundPortNumber = 0;

void ResetLinkState() {
  if (LinkIsOpen()) LinkClose(LinkPort.PortBase);
  LinkPort = {};
  RxRing.Head = 0;
  RxRing.Tail = 0;
  LinkFault = false;
  ProgrammerFound = false;
  ProgrammerId.clear();
  ProgrammerVersion = kVersionBeforeDetection;
  FoundPortNumber = 0;
}

const BoxModel& ProgrammerModel() {
  return ModelNamed(ProgrammerId);
}

namespace {

constexpr uint16_t ProbeWaitMs = 1000;
// A reply is whole once the line has been quiet this long (real silence,
// counted to the millisecond): a USB adapter hands it over in pieces 16 ms
// apart, a relay on a slow link in pieces up to some 45 ms apart.
constexpr uint16_t ProbeQuietMs = 50;
constexpr uint16_t VersionWaitMs = 100;
constexpr uint16_t Divisor115200 = 1;
constexpr uint16_t Divisor19200 = 6;
constexpr std::size_t NameLength = 7;
constexpr std::size_t VersionLength = 16;

// Searches COM1..COM4 with one letter at the current rate; the number of the
// port that answered, or 0.
uint8_t SearchPorts(uint8_t letter) {
  for (uint8_t k = 1; k <= 4; ++k) {
    LinkPort.PortBase = ComBase[k - 1];
    Probe(letter);
    if (ProgrammerFound) return k;
  }
  return 0;
}

// A box that calls itself "AVR ISP" but reports version 4x0 runs our own
// firmware. The two bytes are taken only as far as they came.
void QueryVersion() {
  if (!ProgrammerFound || ProgrammerId != IdTable[RowAvrIsp].Name) return;
  LinkSend(BoxCommand::Version);
  WaitMs(VersionWaitMs);
  if (RxWaiting()) {
    const uint8_t first = LinkReceive();
    if (RxWaiting()) {
      const uint8_t second = LinkReceive();
      if (first >= '4' && second == '0') ProgrammerId = IdTable[RowTarvikFF].Name;
    }
  }
  LinkDropStrayBytesBeforeNextSend();
}

}  // namespace

// Where nothing can answer (no device, one that cannot be opened or that
// another program holds) the attempt costs nothing: no opening, no wait.
void Probe(uint8_t letter) {
  if (!LinkLineAttached(LinkPort.PortBase)) return;
  LinkOpen(LinkPort.PortBase, LinkPort.Divisor);
  RxRing.Head = 0;
  RxRing.Tail = 0;
  LinkSend(letter);
  WaitMsUntilQuiet(ProbeWaitMs, ProbeQuietMs);
  if (RxWaiting()) {
    ProgrammerId.clear();
    while (RxWaiting()) ProgrammerId.push_back(static_cast<char>(LinkReceive()));
  }
  for (const BoxModel& model : IdTable) {
    if (ProgrammerId.find(model.Name) != std::string::npos) {
      ProgrammerFound = true;
      ProgrammerVersion =
          ProgrammerId.size() > NameLength ? ProgrammerId.substr(NameLength, VersionLength) : "";
      ProgrammerId = model.Name;
    }
  }
  if (ProgrammerFound) {
    LinkDropStrayBytesBeforeNextSend();
  } else {
    LinkClose(LinkPort.PortBase);
  }
}

void DetectProgrammer(uint8_t portNumber) {
  LinkPort.Divisor = Divisor115200;
  if (portNumber == 0) {
    FoundPortNumber = SearchPorts(BoxCommand::Identify);
    if (!ProgrammerFound) {
      LinkPort.Divisor = Divisor19200;
      FoundPortNumber = SearchPorts(BoxCommand::Identify);
    }
    if (!ProgrammerFound) {
      FoundPortNumber = SearchPorts(BoxCommand::IdentifyStd);
      QueryVersion();
    }
  } else {
    LinkPort.PortBase = ComBase[portNumber - 1];
    Probe(BoxCommand::Identify);
    if (!ProgrammerFound) {
      LinkPort.Divisor = Divisor19200;
      Probe(BoxCommand::Identify);
    }
    if (!ProgrammerFound) {
      Probe(BoxCommand::IdentifyStd);
      QueryVersion();
    }
    if (ProgrammerFound) FoundPortNumber = portNumber;
  }

  if (ProgrammerFound) {
    Say(" Программатор "_866);
    SayOutside(ProgrammerId);
    Say(", версия "_866);
    SayOutside(ProgrammerVersion);
    // The port's name is written in Cyrillic letters.
    SayLine(", подключен к СОМ"_866 + std::to_string(FoundPortNumber) + ".");
  } else {
    SayLine(" Программатор не обнаружен..."_866);
  }
}
