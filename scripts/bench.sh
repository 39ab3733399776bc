#!/usr/bin/env bash
# Measures, in one run, what the programs cost and how fast they are:
#  (a) our CPU time per exchange against tarvik-box on a pseudo-terminal, as
#      a fraction of those exchanges' wire time at 115200 baud (target < 5 %),
#      beside what a bare round trip over a pseudo-terminal costs on this
#      machine, which no client can go below;
#  (b) the wall time of an 8 KB ATmega8 write and verify, against the sum of
#      the exchanges' wire time, the chip's own times and the specified waits
#      (target: within 25 %), and beside it avrdude -c avr910 doing the same job
#      on the same kind of emulated box, with the bytes on the wire of each;
#  (c) loading a 128 KB HEX file with our loader, srec_cat and avr-objcopy
#      (hyperfine; target: ours the fastest).
# Machine-dependent and slow: not part of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
for tool in avrdude:avrdude hyperfine:hyperfine srec_cat:srecord avr-objcopy:binutils-avr \
  cmake:cmake bc:bc; do
  command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

build=${BENCH_BUILD:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target tarvik tarvik-box hex-load pty-round-trip data_files >/dev/null

work=$(mktemp -d)
box_pid=""
cleanup() {
  [ -n "$box_pid" ] && kill "$box_pid" 2>/dev/null && wait "$box_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# (a) on our own box at 115200 baud; (b) on the standard model at its 19200
# baud, for both clients.
own_box="model=tarvik,chip=ATMEGA8"
std_box="model=avrisp,chip=ATMEGA8"
std_baud=19200
export TARVIKDIR="$PWD/$build/data/"
for n in 2 3 4; do export TARVIK_COM$n=none; done

head -c 8192 /dev/urandom >"$work/m8.bin"
srec_cat "$work/m8.bin" -binary -o "$work/m8.hex" -intel -obs=16

# Starts tarvik-box with a trace; sets pty and box_pid.
start_box() {  # options trace
  coproc BOX { exec "$build/tarvik-box" "$1,trace=$2"; }
  box_pid=$BOX_PID
  read -r pty <&"${BOX[0]}"
}
stop_box() {
  kill "$box_pid"
  wait "$box_pid" 2>/dev/null || true
  box_pid=""
}

# Exchanges, bytes on the wire and the time of the last reply, from a trace.
trace_sums() {
  awk '!/^#/ {
      n = 0; bytes = 0
      for (i = 1; i <= NF; i++) {
        if ($i == "#") break
        if ($i == ">" || $i == "<") { n++; continue }
        if ($i == "@") { last = $(i + 1); i++; continue }
        if (i > 1) bytes++
      }
      if ($0 ~ / > /) exchanges++
      total += bytes
    }
    END { printf "%d %d %s\n", exchanges, total, last }' "$1"
}

measure() {  # command... ; prints "wall user sys"
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >"$work/out" 2>&1 </dev/null || true
  cat "$work/time"
}

# Runs our write and verify on tarvik-box; sets wall, cpu, exchanges, bytes.
our_run() {  # box-options trace
  start_box "$1" "$2"
  read -r wall user sys < <(TARVIK_COM1=$pty measure "$build/tarvik" atmega8 yes w f "$work/m8.hex")
  stop_box
  grep -q "успешно" "$work/out" || { echo "our write failed:"; cat "$work/out"; exit 1; }
  cpu=$(echo "scale=6; $user + $sys" | bc)
  read -r exchanges bytes _ < <(trace_sums "$2")
}

echo "== (a) 8 KB ATmega8 write and verify on tarvik-box $own_box, 115200 baud"
our_run "$own_box" "$work/own.trace"
wire_s=$(echo "scale=6; $bytes * 11 / 115200" | bc)
printf "our exchanges: %d, %d bytes on the wire, %.3f s of wire time; wall %.2f s\n" \
  "$exchanges" "$bytes" "$wire_s" "$wall"
printf "(a) our CPU: %.3f s = %.1f us per exchange = %.1f %% of the wire time (target < 5 %%)\n" \
  "$cpu" "$(echo "$cpu * 1000000 / $exchanges" | bc -l)" "$(echo "100 * $cpu / $wire_s" | bc -l)"
# The same number of round trips with nothing of ours: write, poll, read.
bare_us=$("$build/pty-round-trip" "$exchanges" 2 1)
printf "    bare pty round trip: %.1f us per exchange = %.1f %% of the wire time; ours is %.1f us above it\n" \
  "$bare_us" "$(echo "100 * $bare_us * $exchanges / 1000000 / $wire_s" | bc -l)" \
  "$(echo "$cpu * 1000000 / $exchanges - $bare_us" | bc -l)"

echo
echo "== (b) the same job on tarvik-box $std_box ($std_baud baud), ours and avrdude -c avr910"
our_run "$std_box" "$work/ours.trace"
# The same job on the virtual clock: wire time, the chip's own times and the
# specified waits, and nothing else.
TARVIK_COM1="emu:$std_box,trace=$work/ideal.trace" "$build/tarvik" atmega8 yes w f \
  "$work/m8.hex" </dev/null >/dev/null
read -r _ _ ideal_s < <(trace_sums "$work/ideal.trace")
printf "(b) ours: wall %.2f s, %d exchanges, %d bytes on the wire\n" "$wall" "$exchanges" "$bytes"
printf "    wire + chip + specified waits: %.2f s; our wall time %+.1f %% over it (target within 25 %%)\n" \
  "$ideal_s" "$(echo "100 * ($wall - $ideal_s) / $ideal_s" | bc -l)"
our_wall=$wall

start_box "$std_box" "$work/avrdude.trace"
read -r avr_wall _ _ < <(measure avrdude -q -q -c avr910 -P "$pty" -b "$std_baud" -p m8 \
  -U "flash:w:$work/m8.hex:i")
stop_box
read -r avr_exchanges avr_bytes _ < <(trace_sums "$work/avrdude.trace")
printf "    avrdude: wall %.2f s, %d exchanges, %d bytes on the wire; our wall / avrdude's %.2f\n" \
  "$avr_wall" "$avr_exchanges" "$avr_bytes" "$(echo "$our_wall / $avr_wall" | bc -l)"
grep -iE "error|mismatch|fail" "$work/out" && echo "(avrdude reported the above)"

echo
echo "== (c) loading a 128 KB HEX file"
head -c 131072 /dev/urandom >"$work/big.bin"
srec_cat "$work/big.bin" -binary -o "$work/big.hex" -intel -obs=16
hyperfine -N --warmup 3 --export-json "$work/hex.json" \
  -n ours "$build/hex-load $work/big.hex" \
  -n srec_cat "srec_cat $work/big.hex -intel -o $work/srec.bin -binary" \
  -n avr-objcopy "avr-objcopy -I ihex -O binary $work/big.hex $work/objcopy.bin" |
  grep -E "Time|±|faster|ours|srec|objcopy" || true
python3 - "$work/hex.json" <<'PY'
import json, sys
runs = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
ours = runs["ours"]
for name in ("srec_cat", "avr-objcopy"):
    print(f"(c) ours {ours * 1000:.2f} ms, {name} {runs[name] * 1000:.2f} ms: "
          f"ours {runs[name] / ours:.2f}x as fast")
PY
