#!/usr/bin/env bash
# The field's tools build the interop tests' firmware into DIR: DIR/atmega8
# and DIR/atmega128 (with a table at 0x10100, above 64 KB) each hold fw.hex
# (avr-objcopy's Intel HEX) and fw.bin (the same bytes, gaps 0xFF);
# DIR/atmega128 also linear.hex, srec_cat's form of fw.hex. The Linux tests
# run it themselves, the Windows test run prepares the files with it.
set -euo pipefail
dir=$1
firmware() {  # MCU [FAR-TABLE-ADDRESS]
  local mcu=$1 sections="-j .text -j .data" link=""
  if [ $# -gt 1 ]; then
    sections+=" -j .far_table"
    link="-Wl,--section-start=.far_table=$2"
  fi
  mkdir -p "$dir/$mcu"
  cd "$dir/$mcu"
  cat >fw.c <<'C'
#include <avr/io.h>
const char far_table[] __attribute__((section(".far_table"), used)) =
    "a table in the upper flash";
int main(void) {
  DDRB = 0xFF;
  for (;;) PORTB ^= 0xFF;
}
C
  # shellcheck disable=SC2086 # the section options are words
  avr-gcc -mmcu="$mcu" -Os -o fw.elf fw.c $link
  # shellcheck disable=SC2086
  avr-objcopy -O ihex $sections fw.elf fw.hex
  # shellcheck disable=SC2086
  avr-objcopy -O binary --gap-fill 0xFF $sections fw.elf fw.bin
}
firmware atmega8
firmware atmega128 0x10100
srec_cat fw.hex -intel -o linear.hex -intel
