// Test and wiring access to the virtual PC behind pc_hardware.h.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/serial_line.h"

namespace platform {

// Attaches a line to COMn (1..4); nullptr attaches nothing. Replaces what
// Start attached. Re-evaluates real versus virtual time.
void AttachLine(int comNumber, std::unique_ptr<SerialLine> line);
SerialLine* AttachedLine(int comNumber);

// Whether the UART at COMn has a FIFO (16550) or not (8250/16450).
void SetUartHasFifo(int comNumber, bool hasFifo);

// Counts of writes to a UART register since the last reset, for tests that
// check what the driver touched (offset 0..7).
uint32_t UartWriteCount(int comNumber, int registerOffset);
void ResetUartWriteCounts();

// Puts the whole virtual PC back to power-on state (tests only).
void ResetVirtualPc();

// Lets due bytes arrive and delivers their interrupts now.
void ServiceInterrupts();

}  // namespace platform
