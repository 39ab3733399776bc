/*
 * Polls the receive ring and the keyboard, leaving any received byte for the caller.
 */
#include "link/reply_wait.h"

#include "common/run_state.h"
#include "common/say.h"
#include "link/serial_port.h"
#include "platform/console.h"

bool AwaitReply() {
  // A stale ESC would end this wait at once.
  LastKey = 0;
  while (!RxWaiting() && LastKey != KeyEsc) {
    if (KeyPressed()) LastKey = ReadKey();
  }
  return RxWaiting();
}

void ReportNoReply(uint8_t letter) {
  LinkFault = true;
  SayLine(" Ошибка при выполнении команды \""_866 + static_cast<char>(letter) + "\"");
}
