#include "serial.h"

#include <avr/interrupt.h>
#include <avr/io.h>

#include "clock.h"

#define RING_SIZE 64u  // a power of two

static volatile uint8_t ring[RING_SIZE];
static volatile uint8_t head;
static uint8_t tail;

ISR(USART_RX_vect) {
  const uint8_t status = UCSR0A;
  const uint8_t byte = UDR0;
  // A frame error is a byte sent at another rate (the programs probe at
  // 19200 baud too): it is no command of ours.
  if (status & _BV(FE0)) return;
  if ((uint8_t)(head - tail) >= RING_SIZE) return;  // full: the PC sent far ahead
  ring[head & (RING_SIZE - 1)] = byte;
  ++head;
}

void SerialInit(void) {
  // The frame before the rate: the simulation takes its byte time from the
  // frame bits set when the rate is written.
  UCSR0C = _BV(USBS0) | _BV(UCSZ01) | _BV(UCSZ00);
  // 16 MHz / (8 * (16 + 1)) = 117647 baud, 2.1 % above 115200.
  UCSR0A = _BV(U2X0);
  UBRR0 = 16;
  UCSR0B = _BV(RXCIE0) | _BV(RXEN0) | _BV(TXEN0);
}

static bool RingEmpty(void) {
  return head == tail;
}

static uint8_t RingTake(void) {
  const uint8_t byte = ring[tail & (RING_SIZE - 1)];
  ++tail;
  return byte;
}

bool SerialPending(void) {
  return !RingEmpty();
}

uint8_t SerialWait(void) {
  while (RingEmpty()) {
  }
  return RingTake();
}

bool SerialTake(uint8_t* byte, uint16_t timeoutMs) {
  const uint32_t deadline = DeadlineAfterMs(timeoutMs);
  while (RingEmpty()) {
    if (DeadlinePassed(deadline)) return false;
  }
  *byte = RingTake();
  return true;
}

void SerialSend(uint8_t byte) {
  // The transmitter takes a byte every 95 µs at most: no limit is needed.
  while (!(UCSR0A & _BV(UDRE0))) {
  }
  UDR0 = byte;
}

void SerialSendText(const char* text, uint8_t length) {
  for (uint8_t i = 0; i < length; ++i) SerialSend((uint8_t)text[i]);
}
