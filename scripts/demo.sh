#!/usr/bin/env bash
# Builds the programs and runs the main job on the emulated box: an ATmega8
# is written from a HEX file, verified, and read back into a file.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
for package in cmake g++ libgtest-dev libgmock-dev libbenchmark-dev; do
  dpkg -s "$package" >/dev/null 2>&1 || need+=("$package")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target tarvik tarvik-box data_files

work=$(mktemp -d)
export TARVIKDIR="$PWD/build/data/"
box="emu:model=tarvik,chip=ATMEGA8,state=$work/atmega8.state,trace=$work/wire.trace"
for n in 2 3 4; do export TARVIK_COM$n=none; done
export TARVIK_COM1="$box"

run() {
  echo
  echo "\$ tarvik $*"
  build/tarvik "$@" </dev/null || echo "(exit code $?)"
}
run atmega8 yes w f data/examples/atmega8-demo.hex
run atmega8 yes v f data/examples/atmega8-demo.hex
run atmega8 yes r f "$work/read-back.hex"
echo
echo "Read back into $work/read-back.hex (first lines):"
head -3 "$work/read-back.hex" | tr -d "\r"
echo "Wire trace of the box: $work/wire.trace ($(wc -l <"$work/wire.trace") lines)"
