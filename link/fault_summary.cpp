#include "link/fault_summary.h"

#include <string>

#include "common/command_line_habits.h"
#include "common/run_state.h"
#include "common/say.h"
#include "link/box_commands.h"
#include "link/search_report.h"
#include "link/serial_port.h"

namespace {

bool UnexpectedNoted = false;
uint8_t UnexpectedLetter = 0;
uint8_t UnexpectedReply = 0;

std::string Explanation() {
  const std::string answered =
      "the box answered " + ShownReply(std::string(1, static_cast<char>(UnexpectedReply)));
  if (UnexpectedLetter == BoxCommand::LinkTest && UnexpectedReply == '?') {
    return answered + " to the link test: a standard box does not have it (the own family does)";
  }
  if (UnexpectedLetter == BoxCommand::EnterProg && UnexpectedReply == '!') {
    return answered +
           " on entering programming mode: no chip answers on its programming lines (socket, "
           "supply, the chip's clock)";
  }
  return answered + " to " + ShownReply(std::string(1, static_cast<char>(UnexpectedLetter))) +
         ": a status was expected, CR (done) or ESC (the chip refused)";
}

}  // namespace

void ReportExchangeFaults() {
  if (LinkFault) {
    SayLine(" Работа завершена досрочно из-за сбоя при обмене данными с программатором."_866);
    ExitStatus += 64;
  }
  if (ChipFault) {
    SayLine(" Работа завершена досрочно из-за сбоя при обмене данными с кристаллом."_866);
    ExitStatus += 32;
  }
  if (UnexpectedNoted) SayOnStderr(Explanation());
}

void NoteUnexpectedReply(uint8_t letter, uint8_t reply) {
  if (UnexpectedNoted) return;
  UnexpectedNoted = true;
  UnexpectedLetter = letter;
  UnexpectedReply = reply;
}

void ForgetUnexpectedReply() {
  UnexpectedNoted = false;
}
