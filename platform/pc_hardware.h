// The virtual PC that the serial driver programs: four UARTs at the COM base
// addresses (0x3F8, 0x2F8, 0x3E8, 0x2E8), the master interrupt controller at
// ports 0x20/0x21, the interrupt vector table and the processor's interrupt flag.
//
// Interrupts are delivered at instruction boundaries of this single-threaded
// program: every call into the platform (a port access, a clock or keyboard
// poll, enabling interrupts) first lets due bytes arrive and runs the installed
// handler once per byte, as the hardware would between two instructions.
#pragma once

#include <cstdint>

using InterruptHandler = void (*)();

uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);

void DisableInterrupts();
void EnableInterrupts();

InterruptHandler GetInterruptVector(uint8_t vector);
void SetInterruptVector(uint8_t vector, InterruptHandler handler);
