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

// Raw bytes of 8 bits without parity at baud, stopBits as DCB counts them.
inline void SetRawEightBits(DCB& dcb, DWORD baud, BYTE stopBits) {
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = stopBits;
  dcb.fParity = FALSE;
  SetRawWithoutFlowControl(dcb);
}

// A read returns what is there at once, else the first byte to come, else
// nothing after readWaitMs; a write that the far end does not take returns
// after writeWaitMs (0: when it is done).
inline COMMTIMEOUTS FirstByteTimeouts(DWORD readWaitMs, DWORD writeWaitMs) {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = readWaitMs;
  timeouts.WriteTotalTimeoutConstant = writeWaitMs;
  return timeouts;
}

}  // namespace platform::windows
