#!/usr/bin/env bash
# A whole session on the emulated box, as a user with a real box would run it:
# an ATmega8 gets a firmware built from C, is verified and read back, gets its
# fuse and lock bits programmed and read, and a configuration memory is
# written, verified and read with veltar. The box keeps each chip in a state
# file, so every run sees what the runs before it did.
#
#   scripts/demo.sh                 installs what is missing, builds, runs
#   scripts/demo.sh --programs DIR  runs the session with the programs in DIR
#                                   (a build directory or an installed bin/)
#
# Ends with 1 at the first step that fails. Everything it makes goes to a
# temporary directory, removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "${1:-}" = "--programs" ]; then
  bin=$(cd "${2:?--programs needs a directory}" && pwd)
else
  source "$root/scripts/packages.sh"
  require_packages demo
  # In the temporary directory, not in the tree: a build/ of only these
  # targets would be taken later for a whole build (cmake --install fails
  # on the tarvik-box it lacks).
  echo "Building tarvik and veltar in $work/build (removed at the end)"
  cmake -S "$root" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_TESTS=OFF >/dev/null
  cmake --build "$work/build" -j"$(nproc)" --target tarvik veltar data_files >/dev/null
  bin=$work/build
fi
# A build directory has its data files in data/; installed programs find their
# own beside their bin/.
if [ -f "$bin/data/FEATURE.CFG" ]; then
  export TARVIKDIR="$bin/data/"
else
  unset TARVIKDIR
fi

cd "$work"

# use_box "what" VALUE: puts the emulated box VALUE names on COM1, and
# nothing on the other ports, so that no real port is touched.
use_box() {
  echo
  echo "== $1"
  echo "\$ export TARVIK_COM1=$2 TARVIK_COM2=none TARVIK_COM3=none TARVIK_COM4=none"
  export TARVIK_COM1=$2 TARVIK_COM2=none TARVIK_COM3=none TARVIK_COM4=none
}

# step "what it does" PROGRAM ARGS...: says what the step does, shows the
# command and the program's own output; a failed step ends the demo.
step() {
  local what=$1 program=$2
  shift 2
  echo
  echo "== $what"
  echo "\$ $program $*"
  local code=0
  "$bin/$program" "$@" </dev/null || code=$?
  if [ "$code" -ne 0 ]; then
    echo "demo: '$program $*' ended with exit code $code" >&2
    exit 1
  fi
}

# check "what" COMMAND...: a check of the demo's own, said and then done.
check() {
  local what=$1
  shift
  echo
  echo "== $what"
  if ! "$@"; then
    echo "demo: the check failed: $what" >&2
    exit 1
  fi
  echo "   ok"
}

# same_bytes READ EXPECTED SIZE FILL: the SIZE bytes of the HEX file READ are
# those of the HEX file EXPECTED, followed by FILL bytes.
same_bytes() {
  objcopy -I ihex -O binary "$1" read.bin
  objcopy -I ihex -O binary "$2" expected.bin
  local have
  have=$(stat -c %s expected.bin)
  head -c "$(($3 - have))" /dev/zero | tr '\0' "$4" >>expected.bin
  cmp read.bin expected.bin && echo "   $3 bytes: $have as in $2, then $(($3 - have)) of fill"
}

echo "The demo's files are in $work (removed at the end)."

firmware=atmega8-blink.hex
if command -v avr-gcc >/dev/null && command -v avr-objcopy >/dev/null; then
  echo
  echo "== Build the example firmware (an LED blinking on PB0) from its C source"
  cp "$root/examples/atmega8-blink.c" .
  echo "\$ avr-gcc -mmcu=atmega8 -Os -DF_CPU=1000000UL -o atmega8-blink.elf atmega8-blink.c"
  avr-gcc -mmcu=atmega8 -Os -DF_CPU=1000000UL -o atmega8-blink.elf atmega8-blink.c
  echo "\$ avr-objcopy -O ihex -R .eeprom atmega8-blink.elf $firmware"
  avr-objcopy -O ihex -R .eeprom atmega8-blink.elf "$firmware"
else
  echo
  echo "== avr-gcc is not installed: the example firmware's HEX file is used as shipped"
  cp "$root/examples/atmega8-blink.hex" .
fi

use_box "Put an emulated box with an ATmega8 on COM1 (the chip is kept in atmega8.state)" \
  emu:model=tarvik,chip=ATMEGA8,state=atmega8.state
step "Test the serial link to the box" \
  tarvik rs232
step "Show the chip in the socket and check its signature" \
  tarvik atmega8 yes
step "Write the firmware into the flash (write test, erase, pages), then verify it" \
  tarvik atmega8 yes w f "$firmware"
step "Verify the flash against the file once more, as a later run would" \
  tarvik atmega8 yes v f "$firmware"
step "Read the whole flash back into a file" \
  tarvik atmega8 yes r f read-back.hex
check "Compare the read-back file with the firmware: its bytes, then erased flash (0xFF)" \
  same_bytes read-back.hex "$firmware" 8192 '\377'
step "Program the fuses: factory clock, brown-out detection, EEPROM kept over an erase" \
  tarvik atmega8 yes on cksel1 cksel2 cksel3 sut0 boden bootsz0 bootsz1 eesave spien wf
step "Lock the flash and EEPROM against programming and reading (LB1, LB2)" \
  tarvik atmega8 yes on lb1 lb2 w
step "Read every fuse and lock bit back" \
  tarvik atmega8 yes r

# A configuration memory's image: any bytes will do for the demo.
head -c 2048 < <(yes "configuration image of the demo, ") >config.bin
objcopy -I binary -O ihex config.bin config.hex
use_box "Put an emulated box with a configuration memory on COM1 (kept in at17lv65.state)" \
  emu:model=tarvik,chip=AT17LV65,state=at17lv65.state
step "Write a configuration memory (AT17LV65) from config.hex, then verify it" \
  veltar at17lv65 yes w config.hex
step "Verify the configuration memory against the file once more" \
  veltar at17lv65 yes v config.hex
step "Read the whole configuration memory back into a file" \
  veltar at17lv65 yes r config-back.hex
check "Compare the read-back memory with the image: its bytes, then the rest of the chip (0x00)" \
  same_bytes config-back.hex config.hex 8192 '\0'

echo
echo "The whole session ran on the emulated box. With a real box, name its serial"
echo "device instead: TARVIK_COM1=/dev/ttyUSB0 (see the README's user guide)."
