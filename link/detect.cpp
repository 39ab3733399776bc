#include "link/detect.h"

#include <string>

#include "common/command_line_habits.h"
#include "common/say.h"
#include "link/box_commands.h"
#include "link/port_kind.h"
#include "link/reply_wait.h"
#include "link/search_report.h"
#include "link/serial_port.h"
#include "platform/port_settings.h"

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
  ClearSearchNotes();
  ForgetUnexpectedReply();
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

// What a pass of the search that sends letter at the current rate sends to
// the port, by the kind of box named for it: the letter itself, S at 115200
// in the first pass for a standard box set to that rate, or nothing (0).
uint8_t LetterFor(uint8_t portNumber, uint8_t letter) {
  const bool fast = LinkPort.Divisor == Divisor115200;
  switch (PortBoxKind(portNumber)) {
    case BoxKind::Unset:
      return letter;
    case BoxKind::Own:
      return letter == BoxCommand::Identify ? letter : 0;
    case BoxKind::Standard:
      return letter == BoxCommand::IdentifyStd ? letter : 0;
    case BoxKind::Standard115200:
      return fast ? BoxCommand::IdentifyStd : 0;
    case BoxKind::NotUnderstood:
      break;
  }
  return 0;
}

void QueryVersion();

// Searches the ports first..last in one pass; the number of the port that
// answered, or 0.
uint8_t SearchPorts(uint8_t first, uint8_t last, uint8_t letter) {
  for (uint8_t k = first; k <= last; ++k) {
    const uint8_t sent = LetterFor(k, letter);
    if (sent == 0) continue;
    LinkPort.PortBase = ComBase[k - 1];
    Probe(sent);
    if (sent == BoxCommand::IdentifyStd) QueryVersion();
    if (ProgrammerFound) return k;
  }
  return 0;
}

// A kind that names nothing keeps everything off its port: better than
// sending F to a box the user meant to keep it from.
void RefuseUnknownKinds(uint8_t first, uint8_t last) {
  for (uint8_t k = first; k <= last; ++k) {
    if (PortBoxKind(k) != BoxKind::NotUnderstood) continue;
    NoteNotSearched(k);
    SayOnStderr("TARVIK_BOX" + std::to_string(k) + "=" + Quoted(platform::PortBoxSetting(k)) +
                " is not a kind of box (" + BoxKindChoices + "): COM" + std::to_string(k) +
                " is not searched");
  }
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
  const uint8_t portNumber = ComNumberOf(LinkPort.PortBase);
  if (!LinkLineAttached(LinkPort.PortBase)) {
    NoteAttempt(portNumber, LinkPort.Divisor, letter, false, "");
    return;
  }
  LinkOpen(LinkPort.PortBase, LinkPort.Divisor);
  RxRing.Head = 0;
  RxRing.Tail = 0;
  LinkSend(letter);
  WaitMsUntilQuiet(ProbeWaitMs, ProbeQuietMs);
  std::string reply;
  while (RxWaiting()) reply.push_back(static_cast<char>(LinkReceive()));
  if (!reply.empty()) ProgrammerId = reply;
  NoteAttempt(portNumber, LinkPort.Divisor, letter, true, reply);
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
  const uint8_t first = portNumber == 0 ? 1 : portNumber;
  const uint8_t last = portNumber == 0 ? 4 : portNumber;
  ClearSearchNotes();
  RefuseUnknownKinds(first, last);
  LinkPort.Divisor = Divisor115200;
  FoundPortNumber = SearchPorts(first, last, BoxCommand::Identify);
  if (!ProgrammerFound) {
    LinkPort.Divisor = Divisor19200;
    FoundPortNumber = SearchPorts(first, last, BoxCommand::Identify);
  }
  if (!ProgrammerFound) FoundPortNumber = SearchPorts(first, last, BoxCommand::IdentifyStd);

  if (ProgrammerFound) {
    Say(" Программатор "_866);
    SayOutside(ProgrammerId);
    Say(", версия "_866);
    SayOutside(ProgrammerVersion);
    // The port's name is written in Cyrillic letters.
    SayLine(", подключен к СОМ"_866 + std::to_string(FoundPortNumber) + ".");
  } else {
    SayLine(" Программатор не обнаружен..."_866);
    ReportSearch();
  }
}
