// The board: an ATmega328P at 16 MHz, the pins the box uses and their roles.
#pragma once

#include <avr/io.h>

// Target SPI: the hardware SPI master. PB2 is also the target's RESET, which
// keeps SS an output so that the SPI stays master.
#define TARGET_PORT PORTB
#define TARGET_DDR DDRB
#define TARGET_PIN PINB
#define TARGET_RESET PB2
#define TARGET_MOSI PB3
#define TARGET_MISO PB4
#define TARGET_SCK PB5

// Status LED, on while the programs hold the chip in programming mode.
#define LED_PORT PORTB
#define LED_DDR DDRB
#define LED_BIT PB1

// Configuration memory socket: the two-wire bus (open drain, external
// pull-ups), the memory's SER_EN and its RESET/OE pin during programming.
#define BUS_PORT PORTC
#define BUS_DDR DDRC
#define BUS_PIN PINC
#define BUS_SER_EN PC2
#define BUS_MODE PC3
#define BUS_SDA PC4
#define BUS_SCL PC5
