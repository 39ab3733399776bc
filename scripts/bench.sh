#!/usr/bin/env bash
# The same jobs, timed the same way, for tarvik and for avrdude -c avr910 as
# the comparison client, both against tarvik-box on a pseudo-terminal:
#  (a) CPU time per exchange of an 8 KB ATmega8 write and verify at 115200
#      baud: ours, a bare round trip over a raw pseudo-terminal (the least a
#      waiting client can cost), avrdude's; and our own instructions per
#      exchange (callgrind, user space only, when valgrind is there);
#  (b) erase + write + verify (WOT, the port given) and an 8 KB read, at
#      115200 baud on our own box and at 19200 on a standard box: wall time
#      beside the physical floor (the bytes on the wire times the byte time,
#      plus the chip's busy time, both from the box's trace) and the ratio
#      to avrdude; exchanges and bytes of each client from the box's trace;
#  (c) loading a 128 KB HEX file: our loader, srec_cat and avr-objcopy, as
#      whole processes (start-up included for all three), no output file;
#  the search for the box on the real clock; and
#  (e) the box's own firmware on the simulated board (tarvik-sim, where
#      simavr and avr-gcc are there): the write and verify of (a) through it,
#      beside the wire's floor and the same job against tarvik-box, and how
#      far the board fell behind the real clock;
#  (d) under Wine, where MinGW-w64 and Wine are there: the write and verify
#      of (a) by the Linux and the Windows builds in turn through the same
#      box (Wine's server counted with the Windows build), the Windows
#      build's write at a console (tmux), and as many bare round trips
#      through the comm API (what Wine asks of any program).
# Every figure is the median of BENCH_RUNS (default 3, at least 3) runs, the
# clients taking turns. A failed run of either client ends the script.
# Machine-dependent and slow (minutes): not part of scripts/test.sh.
# BENCH_ONLY=wine measures (d) alone, BENCH_ONLY=sim (e) alone.
#
# Each section is a function that adds lines to the table; the table is
# printed at the end. A new figure is a new section function, called below.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
for tool in avrdude:avrdude srec_cat:srecord avr-objcopy:binutils-avr cmake:cmake python3:python3; do
  command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

runs=${BENCH_RUNS:-3}
[ "$runs" -ge 3 ] || { echo "bench.sh: BENCH_RUNS must be at least 3" >&2; exit 2; }
build=${BENCH_BUILD:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j4 --target tarvik tarvik-box hex-load pty-round-trip data_files >/dev/null
# The simulated board and the firmware exist only where simavr and avr-gcc are.
cmake --build "$build" -j4 --target tarvik-sim tarvik_box_firmware >/dev/null 2>&1 || true

work=$(mktemp -d)
box_pid=""
answer_pid=""
cleanup() {
  if [ -n "$box_pid" ]; then kill "$box_pid" 2>/dev/null && wait "$box_pid" 2>/dev/null; fi
  if [ -n "$answer_pid" ]; then kill "$answer_pid" 2>/dev/null && wait "$answer_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

export TARVIKDIR="$PWD/$build/data/"
for n in 2 3 4; do export TARVIK_COM$n=none; done
own_box="model=tarvik,chip=ATMEGA8"
std_box="model=avrisp,chip=ATMEGA8"

head -c 8192 /dev/urandom >"$work/m8.bin"
srec_cat "$work/m8.bin" -binary -o "$work/m8.hex" -intel -obs=16

table=()
# One line of the table: a printf format and its values.
# shellcheck disable=SC2059
add() { table+=("$(printf "$@")"); }

# Starts tarvik-box with a trace; sets pty and box_pid. One chip for all
# the boxes: what a write left is there for the next read.
start_box() {  # options trace
  "$build/tarvik-box" "$1,trace=$2,state=$work/atmega8.state" >"$work/box.out" &
  box_pid=$!
  read_pty "$work/box.out" || { echo "bench.sh: tarvik-box did not start" >&2; exit 1; }
}

# Sets pty to the first line a box server printed to FILE (its pseudo-terminal),
# waiting up to 5 s for it; fails when none came.
read_pty() {  # file
  pty=""
  for _ in $(seq 100); do
    pty=$(head -n 1 "$1")
    [ -n "$pty" ] && return 0
    sleep 0.05
  done
  return 1
}
stop_box() {
  kill "$box_pid"
  wait "$box_pid" 2>/dev/null || true
  box_pid=""
}

# Runs a command with its output in $work/out; prints "wall cpu exit-code"
# (seconds; cpu = user + system of the process and its children).
timed() {
  python3 - "$work/out" "$@" <<'PY'
import resource, subprocess, sys, time
before = resource.getrusage(resource.RUSAGE_CHILDREN)
start = time.monotonic()
with open(sys.argv[1], "wb") as out:
    code = subprocess.call(sys.argv[2:], stdout=out, stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL)
wall = time.monotonic() - start
after = resource.getrusage(resource.RUSAGE_CHILDREN)
cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
print(f"{wall:.4f} {cpu:.6f} {code}")
PY
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# From a box trace at a baud rate: "exchanges bytes-sent bytes-received
# floor-seconds". Each command's reply ends after its bytes' wire time and
# the chip's work; what is left of that span is the chip's busy time.
trace_figures() {  # trace baud
  awk -v baud="$2" '
    /^#/ { next }
    {
      sent = 0; got = 0; phase = ""; start = $1; end = ""
      for (i = 2; i <= NF; i++) {
        if ($i == "#") break
        if ($i == ">" || $i == "<") { phase = $i; continue }
        if ($i == "@") { end = $(i + 1); i++; continue }
        if ($i ~ /^!/) continue
        if (phase == ">") sent++; else if (phase == "<") got++
      }
      if (sent > 0) exchanges++
      tx += sent; rx += got
      bytes = sent + got
      if (end != "" && sent > 0) {
        busy = end - start - bytes * 11 / baud
        if (busy > 0) chip += busy
      }
    }
    END { printf "%d %d %d %.3f\n", exchanges, tx, rx, (tx + rx) * 11 / baud + chip }' "$1"
}

# The job's command line for a client; the read goes to $work/CLIENT.hex.
job_command() {  # client job baud
  case "$1.$2" in
    tarvik.write) cmd=("$build/tarvik" atmega8 com1 wot yes w f "$work/m8.hex") ;;
    tarvik.read) cmd=("$build/tarvik" atmega8 com1 r f "$work/tarvik.hex") ;;
    avrdude.write) cmd=(avrdude -q -q -c avr910 -P "$pty" -b "$3" -p m8 -e -U "flash:w:$work/m8.hex:i") ;;
    avrdude.read) cmd=(avrdude -q -q -c avr910 -P "$pty" -b "$3" -p m8 -U "flash:r:$work/avrdude.hex:i") ;;
  esac
}

# One run of a client's job on a fresh box; appends its wall and CPU time to
# the client's lists and sets the trace's figures. The job's result is
# checked: a failed run is an error, not a time.
run_job() {  # client job baud box-options
  local client=$1 job=$2 baud=$3 trace="$work/$1.$2.$3.trace" wall cpu code
  start_box "$4" "$trace"
  job_command "$client" "$job" "$baud"
  read -r wall cpu code < <(TARVIK_COM1=$pty timed "${cmd[@]}")
  stop_box
  if [ "$code" != 0 ]; then
    echo "bench.sh: $client $job at $baud baud failed (exit code $code):" >&2
    tail -n 20 "$work/out" >&2
    exit 1
  fi
  if [ "$client.$job" = tarvik.write ] && ! grep -q "Проверка содержимого успешно" "$work/out"; then
    echo "bench.sh: tarvik's write did not verify:" >&2
    tail -n 5 "$work/out" >&2
    exit 1
  fi
  if [ "$job" = read ]; then
    srec_cat "$work/$client.hex" -intel -o "$work/read.bin" -binary
    cmp -s "$work/read.bin" "$work/m8.bin" || { echo "bench.sh: $client read wrong data" >&2; exit 1; }
  fi
  eval "${client}_wall+=($wall)"
  eval "${client}_cpu+=($cpu)"
  read -r exchanges sent received floor < <(trace_figures "$trace" "$baud")
}

# (b), and (a)'s CPU from the same runs: one job at one baud, both clients in
# turn. Ours on our own box; avrdude on the standard model (the only one whose
# device codes it knows), listening at the same rate.
compare_job() {  # job baud ours-box avrdude-box label
  tarvik_wall=() tarvik_cpu=() avrdude_wall=() avrdude_cpu=()
  bare=()
  local i
  for ((i = 0; i < runs; i++)); do
    run_job tarvik "$1" "$2" "$3"
    t_fig=("$exchanges" "$sent" "$received" "$floor")
    # The bare round trip in turn with ours, as many exchanges, so that the
    # machine's load weighs on both alike.
    if [ -n "${with_bare:-}" ]; then bare+=("$("$build/pty-round-trip" "$exchanges" 2 1)"); fi
    run_job avrdude "$1" "$2" "$4"
    a_fig=("$exchanges" "$sent" "$received" "$floor")
  done
  t_wall=$(median "${tarvik_wall[@]}")
  a_wall=$(median "${avrdude_wall[@]}")
  add "%-24s %-8s %8.2f %8.2f %7.2f %9s %9d %6d/%-6d" "$5" tarvik "$t_wall" "${t_fig[3]}" \
    "$(ratio "$t_wall" "${t_fig[3]}")" "$(ratio "$t_wall" "$a_wall")" "${t_fig[0]}" "${t_fig[1]}" "${t_fig[2]}"
  add "%-24s %-8s %8.2f %8.2f %7.2f %9s %9d %6d/%-6d" "" avrdude "$a_wall" "${a_fig[3]}" \
    "$(ratio "$a_wall" "${a_fig[3]}")" "1.00" "${a_fig[0]}" "${a_fig[1]}" "${a_fig[2]}"
}

section_jobs() {
  add "== (b) the same job, ATmega8, 8 KB: wall time (median of %d), floor, ratios" "$runs"
  add "%-24s %-8s %8s %8s %7s %9s %9s %13s" job client "wall s" "floor s" "x floor" "x avrdude" \
    exchanges "bytes out/in"
  with_bare=1 compare_job write 115200 "$own_box" "model=avrisp,baud=115200,chip=ATMEGA8" \
    "write+verify 115200"
  # The CPU figures come from these runs.
  cpu_tarvik=("${tarvik_cpu[@]}") cpu_avrdude=("${avrdude_cpu[@]}") cpu_bare=("${bare[@]}")
  cpu_exchanges_tarvik=${t_fig[0]} cpu_exchanges_avrdude=${a_fig[0]}
  compare_job read 115200 "$own_box" "model=avrisp,baud=115200,chip=ATMEGA8" "read 115200"
  compare_job write 19200 "$std_box" "$std_box" "write+verify 19200 std"
  compare_job read 19200 "$std_box" "$std_box" "read 19200 std"
  add "(tarvik at 115200 on model=tarvik, avrdude on model=avrisp,baud=115200; at 19200 both on"
  add " model=avrisp. tarvik, given the port, first asks it at 115200 and waits its second.)"
}

# Per exchange, in microseconds, from the CPU seconds of whole runs.
per_exchange() {  # exchanges cpu...
  local n=$1 c
  shift
  for c in "$@"; do awk -v c="$c" -v n="$n" 'BEGIN { print c * 1e6 / n }'; done
}

# Uses the runs of section_jobs' write+verify at 115200.
section_cpu() {
  local o b a ours avr
  mapfile -t ours < <(per_exchange "$cpu_exchanges_tarvik" "${cpu_tarvik[@]}")
  mapfile -t avr < <(per_exchange "$cpu_exchanges_avrdude" "${cpu_avrdude[@]}")
  o=$(median "${ours[@]}") a=$(median "${avr[@]}") b=$(median "${cpu_bare[@]}")
  add "== (a) CPU per exchange, 8 KB write+verify at 115200 (median of %d, whole process)" "$runs"
  add "%-34s %8.1f us  %s x bare, %s x avrdude (goal: at most 1.3 x bare)" "tarvik" "$o" \
    "$(ratio "$o" "$b")" "$(ratio "$o" "$a")"
  add "%-34s %8.1f us" "bare round trip (raw pty, 1 poll)" "$b"
  add "%-34s %8.1f us  %s x bare" "avrdude -c avr910" "$a" "$(ratio "$a" "$b")"
  if command -v valgrind >/dev/null; then
    start_box "$own_box" "$work/callgrind.trace"
    TARVIK_COM1=$pty valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
      "$build/tarvik" atmega8 com1 wot yes w f "$work/m8.hex" </dev/null >/dev/null 2>"$work/cg.err"
    stop_box
    local instructions
    instructions=$(awk '/Collected/ { print $4 }' "$work/cg.err")
    read -r exchanges _ < <(trace_figures "$work/callgrind.trace" 115200)
    add "%-34s %8d    (callgrind, user space, start-up included)" "tarvik instructions per exchange" \
      "$((instructions / exchanges))"
  fi
}

# The search, on the real clock: "tarvik atmega8" (find the box, read the
# signature) as a whole process, the box on COM1 and nothing on COM2..COM4.
section_search() {
  add "== the search: tarvik atmega8 (box found, signature read), box on COM1, COM2..4 none,"
  add "   whole process (median of %d)" "$runs"
  local search options walls i wall code
  for search in "model=tarvik at 115200|$own_box" "model=avrisp at 19200|$std_box"; do
    options=${search#*|}
    walls=()
    for ((i = 0; i < runs; i++)); do
      start_box "$options" "$work/search.trace"
      read -r wall _ code < <(TARVIK_COM1=$pty timed "$build/tarvik" atmega8)
      stop_box
      [ "$code" = 0 ] || { echo "bench.sh: tarvik atmega8 failed:" >&2; cat "$work/out" >&2; exit 1; }
      walls+=("$wall")
    done
    add "%-34s %8.3f s" "${search%%|*}" "$(median "${walls[@]}")"
  done
}

section_hex() {
  head -c 131072 /dev/urandom >"$work/big.bin"
  srec_cat "$work/big.bin" -binary -o "$work/big.hex" -intel -obs=16
  local ours=() srec=() objcopy=() i wall
  for ((i = 0; i < runs * 3; i++)); do
    read -r wall _ _ < <(timed "$build/hex-load" "$work/big.hex")
    ours+=("$wall")
    read -r wall _ _ < <(timed srec_cat "$work/big.hex" -intel -o /dev/null -binary)
    srec+=("$wall")
    read -r wall _ _ < <(timed avr-objcopy -I ihex -O binary "$work/big.hex" /dev/null)
    objcopy+=("$wall")
  done
  local o s b
  o=$(median "${ours[@]}") s=$(median "${srec[@]}") b=$(median "${objcopy[@]}")
  add "== (c) loading a 128 KB HEX file, whole processes, output to /dev/null (median of %d)" \
    "$((runs * 3))"
  add "%-34s %8.2f ms" "ours (hex-load)" "$(awk -v w="$o" 'BEGIN { print w * 1000 }')"
  add "%-34s %8.2f ms  ours %s x as fast" "srec_cat" "$(awk -v w="$s" 'BEGIN { print w * 1000 }')" \
    "$(ratio "$s" "$o")"
  add "%-34s %8.2f ms  ours %s x as fast" "avr-objcopy" "$(awk -v w="$b" 'BEGIN { print w * 1000 }')" \
    "$(ratio "$b" "$o")"
}

# (d) The Windows build under Wine: the 8 KB write+verify at 115200 through
# Wine's COM1, linked to the box's pseudo-terminal, and the Linux build's
# same job, in turn. The Windows run's CPU includes wineserver's, which
# carries its system calls. Only where Wine and MinGW-w64 are installed
# (scripts/test-windows.sh installs them); the Windows build and its Wine
# prefix live in BENCH_WINDOWS_BUILD (default build-windows-bench).
section_wine() {
  if ! command -v wine >/dev/null || ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    add "== (d) under Wine: not measured (no wine or MinGW-w64 here)"
    return
  fi
  local windows=${BENCH_WINDOWS_BUILD:-build-windows-bench} server="" pid i wall cpu code before
  [[ $windows == /* ]] || windows=$PWD/$windows
  local linux_wall=() linux_cpu=() wine_wall=() wine_cpu=() server_cpu=() total_cpu=()
  local bare_cpu=() bare_server=() exchanges_wine=0 console_wall=()
  cmake -S . -B "$windows" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_TESTS=OFF -DTARVIK_BENCHMARKS=ON \
    -DTARVIK_WINDOWS_TESTS=OFF >/dev/null
  cmake --build "$windows" -j4 --target tarvik comm-round-trip data_files >/dev/null
  export WINEPREFIX=$windows/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  # One persistent server, so that its CPU can be read between runs.
  DISPLAY="" wineserver -p30 >/dev/null 2>&1 || true
  DISPLAY="" wineboot -i >/dev/null 2>&1
  for pid in $(pgrep -x wineserver64 || pgrep -x wineserver || true); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && server=$pid
  done
  [ -n "$server" ] || { echo "bench.sh: no wineserver for $WINEPREFIX" >&2; exit 1; }
  server_seconds() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$server/stat"; }
  server_since() { awk -v a="$1" -v b="$(server_seconds)" 'BEGIN { print b - a }'; }  # before
  link_com1() {  # pty
    DISPLAY="" wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$1" /f >/dev/null 2>&1
    ln -sfn "$1" "$WINEPREFIX/dosdevices/com1"
  }
  for ((i = 0; i < runs; i++)); do
    start_box "$own_box" "$work/wine-linux.trace"
    read -r wall cpu code < <(TARVIK_COM1=$pty timed "$build/tarvik" atmega8 com1 wot yes w f \
      "$work/m8.hex")
    stop_box
    grep -q "Проверка содержимого успешно" "$work/out" ||
      { echo "bench.sh: the Linux write did not verify:" >&2; tail -n 5 "$work/out" >&2; exit 1; }
    linux_wall+=("$wall") linux_cpu+=("$cpu")
    start_box "$own_box" "$work/wine.trace"
    link_com1 "$pty"
    before=$(server_seconds)
    read -r wall cpu code < <(cd "$work" && unset TARVIK_COM1 DISPLAY &&
      TARVIKDIR="Z:$windows/data/" timed wine "$windows/tarvik.exe" atmega8 com1 wot yes w f \
        "Z:$work/m8.hex")
    server_cpu+=("$(server_since "$before")")
    stop_box
    grep -q "Проверка содержимого успешно" "$work/out" ||
      { echo "bench.sh: the write under Wine did not verify:" >&2; tail -n 5 "$work/out" >&2; exit 1; }
    wine_wall+=("$wall") wine_cpu+=("$cpu")
    total_cpu+=("$(awk -v a="$cpu" -v b="${server_cpu[-1]}" 'BEGIN { print a + b }')")
    # As many bare round trips through the comm API, the whole process timed
    # as ours is: what Wine itself asks of any program for these exchanges.
    read -r exchanges_wine _ < <(trace_figures "$work/wine.trace" 115200)
    "$build/pty-round-trip" --answer 2 1 >"$work/answer.out" &
    answer_pid=$!
    for _ in $(seq 100); do [ -s "$work/answer.out" ] && break; sleep 0.05; done
    link_com1 "$(head -n 1 "$work/answer.out")"
    before=$(server_seconds)
    read -r wall cpu code < <(unset DISPLAY && timed wine "$windows/comm-round-trip.exe" COM1 \
      "$exchanges_wine" 2 1)
    bare_server+=("$(server_since "$before")")
    kill "$answer_pid"
    wait "$answer_pid" 2>/dev/null || true
    answer_pid=""
    [ "$code" = 0 ] || { echo "bench.sh: comm-round-trip.exe failed:" >&2; cat "$work/out" >&2; exit 1; }
    bare_cpu+=("$cpu")
    # The same write at a console (a terminal of tmux's), as a person runs
    # it: its keys come through Wine's console host. Wall time only.
    if command -v tmux >/dev/null; then
      start_box "$own_box" "$work/wine-console.trace"
      link_com1 "$pty"
      rm -f "$work/console.wall"
      tmux -L "tarvik-bench-$$" new-session -d -x 120 -y 50 "cd '$work' && unset DISPLAY && \
start=\$(date +%s%N) && TARVIKDIR='Z:$windows/data/' wine '$windows/tarvik.exe' atmega8 com1 wot \
yes w f 'Z:$work/m8.hex' >/dev/null 2>&1; echo \$(((\$(date +%s%N) - start) / 1000000)) \
>'$work/console.wall'; sleep 30"
      for _ in $(seq 1200); do [ -s "$work/console.wall" ] && break; sleep 0.1; done
      tmux -L "tarvik-bench-$$" kill-server 2>/dev/null || true
      stop_box
      [ -s "$work/console.wall" ] || { echo "bench.sh: the write at a console did not end" >&2; exit 1; }
      console_wall+=("$(awk '{ print $1 / 1000 }' "$work/console.wall")")
    fi
  done
  DISPLAY="" wine reg delete 'HKLM\Software\Wine\Ports' /v COM1 /f >/dev/null 2>&1 || true
  rm -f "$WINEPREFIX/dosdevices/com1"
  local lw lc ww wc sc tc bc bs
  lw=$(median "${linux_wall[@]}") lc=$(median "${linux_cpu[@]}")
  ww=$(median "${wine_wall[@]}") wc=$(median "${wine_cpu[@]}")
  sc=$(median "${server_cpu[@]}") tc=$(median "${total_cpu[@]}")
  bc=$(median "${bare_cpu[@]}") bs=$(median "${bare_server[@]}")
  per() { awk -v s="$1" -v n="$exchanges_wine" 'BEGIN { printf "%.1f", s * 1e6 / n }'; }
  add "== (d) under Wine: 8 KB write+verify at 115200 through COM1, Linux and Windows builds in"
  add "   turn (median of %d)" "$runs"
  add "%-34s wall %6.2f s  cpu %6.2f s" "tarvik (Linux)" "$lw" "$lc"
  add "%-34s wall %6.2f s  cpu %6.2f s + wineserver %.2f s = %.2f s" "tarvik.exe ($(wine --version 2>/dev/null | cut -d" " -f1))" \
    "$ww" "$wc" "$sc" "$tc"
  add "%-34s wall %s x (goal 1.1), cpu %s x with wineserver (goal 2), %s x without" \
    "Windows / Linux" "$(ratio "$ww" "$lw")" "$(ratio "$tc" "$lc")" "$(ratio "$wc" "$lc")"
  if [ ${#console_wall[@]} -gt 0 ]; then
    add "%-34s wall %6.2f s" "tarvik.exe at a console" "$(median "${console_wall[@]}")"
  fi
  add "%-34s cpu %6.2f s + wineserver %.2f s = %.2f s" "bare comm round trips under Wine" "$bc" "$bs" \
    "$(awk -v a="$bc" -v b="$bs" 'BEGIN { print a + b }')"
  add "%-34s tarvik %s us, tarvik.exe %s + %s us, bare comm round trip %s + %s us" \
    "per exchange ($exchanges_wine, + wineserver)" "$(per "$lc")" "$(per "$wc")" "$(per "$sc")" \
    "$(per "$bc")" "$(per "$bs")"
}

# (e): tarvik's write+verify through the firmware on the simulated board. The
# firmware's commands are the emulated box's, so the floor is that of the
# emulated box's trace of the same job. The target runs on 8 MHz, so that
# the firmware may clock the SPI at the 250 kHz the database asks for (on its
# 1 MHz factory clock the chip takes no more than 125 kHz).
sim_elf="$build/firmware/tarvik-box-firmware.elf"
section_sim() {
  if [ ! -x "$build/tarvik-sim" ] || [ ! -f "$sim_elf" ]; then
    add "== (e) the simulated board: not built here (simavr or avr-gcc missing)"
    return
  fi
  local sim_walls=() lags=() i wall code sim_pid lag
  tarvik_wall=() tarvik_cpu=()
  for ((i = 0; i < runs; i++)); do
    run_job tarvik write 115200 "$own_box"
    rm -f "$work/sim.state"
    "$build/tarvik-sim" "$sim_elf" "chip=ATMEGA8,targetclock=8000000,state=$work/sim.state" \
      >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    read_pty "$work/sim.out" || { echo "bench.sh: tarvik-sim did not start" >&2; cat "$work/sim.err" >&2; exit 1; }
    job_command tarvik write 115200
    read -r wall _ code < <(TARVIK_COM1=$pty timed "${cmd[@]}")
    kill "$sim_pid"
    wait "$sim_pid" 2>/dev/null || true
    if [ "$code" != 0 ] || ! grep -q "Проверка содержимого успешно" "$work/out"; then
      echo "bench.sh: tarvik's write through the simulated board failed (exit code $code):" >&2
      tail -n 20 "$work/out" >&2
      exit 1
    fi
    sim_walls+=("$wall")
    lag=$(sed -n 's/.*largest lag behind the real clock: \([0-9]*\) us.*/\1/p' "$work/sim.err")
    lags+=("${lag:-0}")
  done
  local s_wall b_wall
  s_wall=$(median "${sim_walls[@]}")
  b_wall=$(median "${tarvik_wall[@]}")
  add "== (e) the box's firmware on the simulated board: tarvik's 8 KB ATmega8 write+verify at"
  add "   115200 (median of %d)" "$runs"
  add "%-34s wall %6.2f s  %s x floor (goal 1.3), %s x tarvik-box (goal 1.2)" "tarvik-sim" \
    "$s_wall" "$(ratio "$s_wall" "$floor")" "$(ratio "$s_wall" "$b_wall")"
  add "%-34s wall %6.2f s  %s x floor" "tarvik-box" "$b_wall" "$(ratio "$b_wall" "$floor")"
  add "%-34s %6.2f s (%d exchanges, %d/%d bytes)" "floor (wire and chip)" "$floor" "$exchanges" \
    "$sent" "$received"
  add "%-34s %s us (each run's largest; a byte is 95 us)" "board's lag behind the real clock" \
    "$(printf '%s ' "${lags[@]}")"
}

if [ "${BENCH_ONLY:-}" = wine ]; then
  section_wine
elif [ "${BENCH_ONLY:-}" = sim ]; then
  section_sim
else
  section_jobs
  jobs_table=("${table[@]}")
  table=()
  section_cpu
  table+=("${jobs_table[@]}")
  section_search
  section_hex
  section_sim
  section_wine
fi

printf '%s\n' "${table[@]}"
echo "(load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors)"
