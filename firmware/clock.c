#include "clock.h"

#include <avr/interrupt.h>
#include <avr/io.h>

static volatile uint16_t overflows;

ISR(TIMER1_OVF_vect) {
  ++overflows;
}

void ClockInit(void) {
  TCCR1A = 0;
  TCCR1B = _BV(CS11) | _BV(CS10);  // 16 MHz / 64: 4 µs a tick
  TIMSK1 = _BV(TOIE1);
}

uint32_t ClockTicks(void) {
  const uint8_t sreg = SREG;
  cli();
  const uint16_t low = TCNT1;
  uint16_t high = overflows;
  // An overflow that happened after interrupts were stopped is not counted yet.
  if ((TIFR1 & _BV(TOV1)) && low < 0x8000u) ++high;
  SREG = sreg;
  return (uint32_t)high << 16 | low;
}

uint32_t DeadlineAfterMs(uint16_t ms) {
  return ClockTicks() + (uint32_t)ms * CLOCK_TICKS_PER_MS;
}

bool DeadlinePassed(uint32_t deadline) {
  return (int32_t)(ClockTicks() - deadline) >= 0;
}

void WaitMs(uint16_t ms) {
  const uint32_t deadline = DeadlineAfterMs(ms);
  while (!DeadlinePassed(deadline)) {
  }
}
