#include "link/reply_wait.h"

#include "common/run_state.h"
#include "common/say.h"
#include "link/serial_port.h"
#include "platform/console.h"

namespace {

bool UnexpectedNoted = false;
uint8_t UnexpectedLetter = 0;
uint8_t UnexpectedByte = 0;

}  // namespace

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

void NoteUnexpectedReply(uint8_t letter, uint8_t reply) {
  if (UnexpectedNoted) return;
  UnexpectedNoted = true;
  UnexpectedLetter = letter;
  UnexpectedByte = reply;
}

bool UnexpectedReply(uint8_t& letter, uint8_t& reply) {
  letter = UnexpectedLetter;
  reply = UnexpectedByte;
  return UnexpectedNoted;
}

void ForgetUnexpectedReply() {
  UnexpectedNoted = false;
}
