// The serial port driver: one UART, an interrupt-fed 64-byte receive ring,
// polled sending, a millisecond delay on the DOS clock, and a close that puts
// the UART, the interrupt controller and the vector back as they were found.
#pragma once

#include <cstdint>

using FarCodeAddress = void (*)();

struct LinkPortState {
  uint16_t PortBase = 0;
  uint16_t Divisor = 0;
  FarCodeAddress SavedVector = nullptr;
  uint8_t SavedDll = 0, SavedDlm = 0;
  uint8_t SavedIer = 0, SavedLcr = 0, SavedMcr = 0, SavedScr = 0;
  uint8_t SavedPicMask = 0;
  bool FifoFound = false;
};

struct ReceiveRing {
  volatile uint8_t Data[64] = {};
  volatile uint8_t Head = 0;  // written only by LinkIrqHandler
  volatile uint8_t Tail = 0;  // written only by the program
};

extern LinkPortState LinkPort;
extern ReceiveRing RxRing;
extern volatile bool LinkFault;
extern const uint16_t ComBase[4];
// The COM number (1..4) of a base address, 0 for none of them.
uint8_t ComNumberOf(uint16_t base);

// A byte is waiting exactly when Head differs from Tail.
inline bool RxWaiting() {
  return RxRing.Head != RxRing.Tail;
}

void LinkOpen(uint16_t base, uint16_t divisor);
void LinkClose(uint16_t base);
void LinkSend(uint8_t value);
uint8_t LinkReceive();
void WaitMs(uint16_t ms);
// Waits up to ms; once a byte has arrived, only until the line has then been
// quiet for quietMs. The bytes stay in the ring.
void WaitMsUntilQuiet(uint16_t ms, uint16_t quietMs);
// Whether anything is on the port's wire (its modem-status lines): a port
// with nothing attached, a device that cannot be opened or that another
// program holds, shows none. The first step of opening a port: a host
// device is opened here.
bool LinkLineAttached(uint16_t base);
void LinkIrqHandler();
// The identification is over: whatever arrives from now until the next byte
// is sent is dropped then (and counted on stderr), never taken as a reply.
void LinkDropStrayBytesBeforeNextSend();

// True between LinkOpen and LinkClose; the emergency close on signals and
// fatal errors uses it.
bool LinkIsOpen();
