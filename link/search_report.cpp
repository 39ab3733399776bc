#include "link/search_report.h"

#include <cstdio>
#include <vector>

#include "common/command_line_habits.h"
#include "platform/codepage.h"
#include "platform/port_settings.h"

namespace {

struct Attempt {
  uint16_t divisor;
  uint8_t letter;
  bool reached;
  std::string reply;
};

struct PortNotes {
  bool notSearched = false;
  std::vector<Attempt> attempts;
};

PortNotes Notes[4];

constexpr std::size_t ShownBytes = 16;

const char* const StoppedAnsweringHint =
    " (a box that stopped answering after F may be a standard box that takes F as a command: "
    "power it off and on, then name its kind, see TARVIK_BOXn)";

std::string DeviceShown(uint8_t portNumber) {
  const std::string device = platform::PortDeviceSetting(portNumber);
  if (device.rfind("emu:", 0) == 0) return "the emulated box";
  if (device.empty()) return "TARVIK_COM" + std::to_string(portNumber) + " empty";
  return VisibleControls(device);
}

// The one word for a port the search could not reach.
std::string Unreached(uint8_t portNumber) {
  switch (platform::PortReachOf(portNumber)) {
    case platform::PortReach::NothingAttached:
      return "nothing attached";
    case platform::PortReach::Absent:
      return "absent";
    case platform::PortReach::Unopenable:
      return "unopenable";
    case platform::PortReach::Held:
      return "held";
    case platform::PortReach::Gone:
      return "gone";
    case platform::PortReach::Reached:
      break;
  }
  return "not reached";
}

std::string AttemptShown(uint8_t portNumber, const Attempt& attempt) {
  std::string text(1, static_cast<char>(attempt.letter));
  if (!attempt.reached) return text + " not sent (" + Unreached(portNumber) + ")";
  if (attempt.reply.empty()) return text + " no reply";
  text += " " + ShownReply(attempt.reply);
  // A reply that had named a model would have ended the search.
  if (attempt.reply == "?") return text + " (a command it does not know)";
  return text + " (not a model these programs drive)";
}

std::string PortLine(uint8_t portNumber, const PortNotes& notes) {
  std::string line = "COM" + std::to_string(portNumber) + " (" + DeviceShown(portNumber) + "): ";
  if (notes.notSearched) {
    return line + "not searched (TARVIK_BOX" + std::to_string(portNumber) + " is " +
           Quoted(platform::PortBoxSetting(portNumber)) + ")";
  }
  if (!notes.attempts.front().reached) return line + Unreached(portNumber);
  bool anyReply = false;
  bool sentF = false;
  for (std::size_t k = 0; k < notes.attempts.size(); ++k) {
    const Attempt& attempt = notes.attempts[k];
    if (k == 0 || attempt.divisor != notes.attempts[k - 1].divisor) {
      if (k != 0) line += "; ";
      line += std::to_string(115200 / attempt.divisor) + " baud: ";
    } else {
      line += ", ";
    }
    line += AttemptShown(portNumber, attempt);
    anyReply = anyReply || !attempt.reply.empty();
    sentF = sentF || (attempt.reached && attempt.letter == 'F');
  }
  // Only a real box can have been hung by an earlier search's F.
  if (!anyReply && sentF && platform::PortHasHostDevice(portNumber)) line += StoppedAnsweringHint;
  return line;
}

}  // namespace

void ClearSearchNotes() {
  for (PortNotes& notes : Notes) notes = {};
}

void NoteAttempt(uint8_t portNumber, uint16_t divisor, uint8_t letter, bool reached,
                 const std::string& reply) {
  if (portNumber < 1 || portNumber > 4 || divisor == 0) return;
  Notes[portNumber - 1].attempts.push_back({divisor, letter, reached, reply});
}

void NoteNotSearched(uint8_t portNumber) {
  if (portNumber < 1 || portNumber > 4) return;
  Notes[portNumber - 1].notSearched = true;
}

void ReportSearch() {
  for (uint8_t port = 1; port <= 4; ++port) {
    const PortNotes& notes = Notes[port - 1];
    if (!notes.notSearched && notes.attempts.empty()) continue;
    SayOnStderr(PortLine(port, notes));
  }
}

std::string ShownReply(const std::string& reply) {
  std::string shown = "'";
  for (std::size_t k = 0; k < reply.size() && k < ShownBytes; ++k) {
    const auto byte = static_cast<unsigned char>(reply[k]);
    if (byte >= 0x20 && byte < 0x7F && byte != '\'' && byte != '\\') {
      shown += static_cast<char>(byte);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  shown += "'";
  if (reply.size() > ShownBytes) shown += "...";
  return shown;
}
