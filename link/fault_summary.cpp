#include "link/fault_summary.h"

#include <string>

#include "common/command_line_habits.h"
#include "common/run_state.h"
#include "common/say.h"
#include "link/box_commands.h"
#include "link/detect.h"
#include "link/reply_wait.h"
#include "link/search_report.h"
#include "link/serial_port.h"

namespace {

std::string Explanation(uint8_t letter, uint8_t reply) {
  const std::string answered =
      "the box answered " + ShownReply(std::string(1, static_cast<char>(reply)));
  // A box whose model has the link test answering "?" is not that case.
  if (letter == BoxCommand::LinkTest && reply == '?' && !ProgrammerModel().LinkTestCommand) {
    return answered + " to the link test: a standard box does not have it (the own family does)";
  }
  if (letter == BoxCommand::EnterProg && reply == '!') {
    return answered +
           " on entering programming mode: no chip answers on its programming lines (socket, "
           "supply, the chip's clock)";
  }
  return answered + " to " + ShownReply(std::string(1, static_cast<char>(letter))) +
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
  uint8_t letter = 0;
  uint8_t reply = 0;
  if (UnexpectedReply(letter, reply)) SayOnStderr(Explanation(letter, reply));
}
