/* Example firmware for an ATmega8 at its factory clock (1 MHz internal RC):
 * an LED on PB0 blinks twice a second, and PB1 shows the inverse. Build:
 *   avr-gcc -mmcu=atmega8 -Os -DF_CPU=1000000UL -o atmega8-blink.elf atmega8-blink.c
 *   avr-objcopy -O ihex -R .eeprom atmega8-blink.elf atmega8-blink.hex
 * and write it with: tarvik atmega8 w f atmega8-blink.hex */
#include <avr/io.h>
#include <util/delay.h>

int main(void) {
  DDRB = _BV(PB0) | _BV(PB1);
  PORTB = _BV(PB1);
  for (;;) {
    _delay_ms(250);
    PORTB ^= _BV(PB0) | _BV(PB1);
  }
}
