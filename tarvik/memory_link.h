// What the write, the verification and the read share: the read replies that
// come without an acknowledgement, and the chips that are written and read
// differently above 0x2000.
#pragma once

#include <cstdint>
#include <string>

#include "common/run_state.h"
#include "common/say.h"
#include "link/serial_port.h"
#include "platform/console.h"
#include "tarvik/run_state.h"

// Waits for a reply byte without a time limit; ESC ends the wait. True when
// a byte is waiting.
inline bool AwaitReplyByte() {
  LastKey = 0;
  while (!RxWaiting() && LastKey != KeyEsc) {
    if (KeyPressed()) LastKey = ReadKey();
  }
  return RxWaiting();
}

// The line SendCommand prints when a reply does not come.
inline void ReportMissingReply(char letter) {
  SayLine(" Ошибка при выполнении команды "_866 + '"' + letter + '"');
}

// AT89S53 and AT89LS53 take their memory from 0x2000 on as data bytes.
inline bool SplitAt2000Chip() {
  return std::string("AT89S53 AT89LS53").find(ChipName) != std::string::npos;
}

inline bool FlashMemory() {
  return MemoryKind == "FLASH";
}
