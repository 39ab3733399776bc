// What every COM port of the Windows build is set to, whoever opens it (the
// programs' serial line, the emulated box's own port).
#pragma once

#include <windows.h>

namespace platform::windows {

// Raw bytes, no flow control of any kind; speed, framing (parity checking
// included) and the modem lines are the caller's.
inline void SetRawWithoutFlowControl(DCB& dcb) {
  dcb.fBinary = TRUE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
}

}  // namespace platform::windows
