/*
 * Turns the two fault flags into messages and adds their separate values to ExitStatus: both
 * faults together add 96.
 */
#include "link/fault_summary.h"

#include "common/run_state.h"
#include "common/say.h"
#include "link/serial_port.h"

void ReportExchangeFaults() {
  if (LinkFault) {
    SayLine(" Работа завершена досрочно из-за сбоя при обмене данными с программатором."_866);
    ExitStatus += 64;
  }
  if (ChipFault) {
    SayLine(" Работа завершена досрочно из-за сбоя при обмене данными с кристаллом."_866);
    ExitStatus += 32;
  }
}
