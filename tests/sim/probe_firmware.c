/* A small firmware for the board's own tests, built for the ATmega328P at
 * 16 MHz as the box's firmware is: each byte received is echoed at once,
 * except "s" followed by a byte, which is clocked out on the SPI and
 * answered with the byte that came back, "k" followed by 0..3, which sets
 * the SPI divider (fosc/4, /16, /64, /128), and "b", answered with "burst"
 * as fast as the transmitter takes it. */
#include <avr/io.h>
#include <stdint.h>

static uint8_t Receive(void) {
  while (!(UCSR0A & (1 << RXC0))) {
  }
  return UDR0;
}

static void Send(uint8_t value) {
  while (!(UCSR0A & (1 << UDRE0))) {
  }
  UDR0 = value;
}

int main(void) {
  UCSR0C = (1 << UCSZ01) | (1 << UCSZ00); /* 8N1 */
  UCSR0A = 1 << U2X0;
  UBRR0 = 16; /* 115200 Bd (117647) */
  UCSR0B = (1 << RXEN0) | (1 << TXEN0);
  /* RESET (PB2) low: an AVR in the socket is held at its programming level. */
  DDRB = (1 << DDB2) | (1 << DDB3) | (1 << DDB5);
  PORTB = 0;
  SPCR = (1 << SPE) | (1 << MSTR) | (1 << SPR1) | (1 << SPR0);
  for (;;) {
    const uint8_t letter = Receive();
    if (letter == 's') {
      SPDR = Receive();
      while (!(SPSR & (1 << SPIF))) {
      }
      Send(SPDR);
    } else if (letter == 'b') {
      for (const char* c = "burst"; *c; ++c) Send((uint8_t)*c);
    } else if (letter == 'k') {
      SPCR = (uint8_t)((SPCR & ~3) | (Receive() & 3));
    } else {
      Send(letter);
    }
  }
}
