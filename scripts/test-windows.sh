#!/usr/bin/env bash
# Cross-builds the programs for 64-bit Windows (MinGW-w64) into build-windows/
# and tests them under Wine: the unit and program tests that do not need
# POSIX, then write, verify and read runs of an ATmega8 through Wine's COM1,
# which is linked to the pseudo-terminal of the emulated box (tarvik-box, the
# Linux build), so that the Windows serial backend itself carries the bytes.
# Each case ends with a verdict line; a step that fails outside a case ends
# the script with a line that names it.
# Wine maps Windows' shared user data at a fixed address; in a randomized
# address space a process now and then finds something there, and Wine ends
# it at once with exit code 1 and not a word ("failed to map the shared user
# data: c0000018" in its error channel). So the whole run, every Wine process
# in it, has an address space without randomization (inherited from here).
if (((0x$(cat /proc/self/personality) & 0x0040000) == 0)); then
  exec setarch "$(uname -m)" -R bash "$0" "$@"
fi
cd "$(dirname "$0")/.."
root=$PWD
source scripts/failing_steps.sh
out=$root/build-windows
jobs=6

need=()
for package in cmake g++ g++-mingw-w64-x86-64-posix wine wine64 googletest tmux strace socat \
  gcc-avr avr-libc binutils-avr srecord; do
  dpkg -s "$package" >/dev/null 2>&1 || need+=("$package")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# A Wine prefix of the build's own, and one server for the whole run
# (without it every .exe start pays seconds): started here, ended at the
# end. A server that ends itself when idle could go between two steps while
# the next step's processes come to it.
export WINEPREFIX=$out/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
mkdir -p "$WINEPREFIX"
wineserver -k >/dev/null 2>&1 || true  # one left by a run that was cut short
wineserver -w
quietly wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
quietly wineboot -i

toolchain=$root/cmake/mingw-w64-x86_64.cmake
# GoogleTest for MinGW, built from Debian's source package.
gtest=$out/googletest-install
if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$out/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
  cmake --build "$out/googletest" -j"$jobs" >/dev/null
  cmake --install "$out/googletest" >/dev/null
fi

cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVIK_TESTS=OFF -DTARVIK_BENCHMARKS=OFF -DGTest_DIR="$gtest/lib/cmake/GTest" >/dev/null
cmake --build "$out" -j"$jobs"
# The interop tests' firmware, built by the field's tools on this side (a
# test's std::system is cmd.exe under Wine): the tests take it from here.
interop=$out/interop-files
rm -rf "$interop"
bash tests/tarvik/interop_firmware.sh "$interop"
TARVIK_INTEROP_FILES="Z:$interop" ctest --test-dir "$out" --output-on-failure -j"$jobs"

# The emulated box and a reference tarvik, both Linux builds.
host=$out/host
cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_TESTS=OFF \
  -DTARVIK_BENCHMARKS=OFF >/dev/null
cmake --build "$host" -j"$jobs" --target tarvik veltar veltar-plain tarvik-box data_files >/dev/null

work=$(mktemp -d)
box_pid=""
stop_box() {
  [ -z "$box_pid" ] || kill "$box_pid" 2>/dev/null || true
  [ -z "$box_pid" ] || wait "$box_pid" 2>/dev/null || true
  box_pid=""
}
flood_boxes=()
cleanup() {
  stop_box
  [ ${#flood_boxes[@]} -eq 0 ] || kill "${flood_boxes[@]}" 2>/dev/null || true
  [ -z "${tmux:-}" ] || $tmux kill-server 2>/dev/null || true
  wine reg delete 'HKLM\Software\Wine\Ports' /v COM1 /f >/dev/null 2>&1 || true
  wine reg delete 'HKLM\Software\Wine\Ports' /v COM2 /f >/dev/null 2>&1 || true
  for link in "$WINEPREFIX"/dosdevices/com1[1-4]; do
    [ -L "$link" ] || continue
    wine reg delete 'HKLM\Software\Wine\Ports' /v "${link##*/}" /f >/dev/null 2>&1 || true
    rm -f "$link"
  done
  rm -f "$WINEPREFIX/dosdevices/com1" "$WINEPREFIX/dosdevices/com2"
  [ -z "${socat_pid:-}" ] || kill "$socat_pid" 2>/dev/null || true
  rm -rf "$work"
  wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT

# first_line FILE PID WHAT: the first line that process PID writes to FILE
# (a box's port), as soon as it is there; FILE must not hold an older one.
# Fails, saying why and showing what the process wrote to FILE.err, when the
# process ends first or has written none in a minute (a hang, not a slow
# machine).
first_line() {
  local file=$1 pid=$2 what=$3
  for _ in $(seq 1200); do
    if [ -f "$file" ] && [ "$(wc -l <"$file")" -ge 1 ]; then
      head -1 "$file"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "test-windows.sh: $what printed nothing in a minute" >&2
  else
    echo "test-windows.sh: $what ended without a line" >&2
  fi
  cat "$file.err" >&2 2>/dev/null || true
  return 1
}

# wait_for_text FILE TEXT PID: waits until FILE holds TEXT, which process
# PID is to write; fails when PID ends without it, or after a minute.
wait_for_text() {
  for _ in $(seq 1200); do
    grep -qF -- "$2" "$1" && return 0
    kill -0 "$3" 2>/dev/null || break
    sleep 0.05
  done
  grep -qF -- "$2" "$1"
}

# busy_ticks PID: the processor time (in clock ticks) that process PID used
# over the next second; "gone" when there is no such process.
busy_ticks() {
  local before after
  before=$(awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null) || { echo gone; return; }
  sleep 1
  after=$(awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null) || { echo gone; return; }
  echo $((after - before))
}

# link_port NAME DEVICE: Wine's port NAME (COM1) is the host's DEVICE. Wine's
# own start maps COM1 to /dev/ttyS0 again unless its Ports key says
# otherwise; the link serves a Wine already started.
link_port() {
  quietly wine reg add 'HKLM\Software\Wine\Ports' /v "$1" /t REG_SZ /d "$2" /f
  ln -sfn "$2" "$WINEPREFIX/dosdevices/${1,,}"
}

# start_box OPTIONS: tarvik-box on a new pseudo-terminal ($pts), Wine's COM1
# linked to it. The runs that follow need it: without it the script ends.
start_box() {
  stop_box
  : >"$work/box.out"  # the last box's port is not this one's
  "$host/tarvik-box" "$1,trace=$work/box.trace" >"$work/box.out" 2>"$work/box.out.err" &
  box_pid=$!
  pts=$(first_line "$work/box.out" "$box_pid" "tarvik-box $1")
  link_port COM1 "$pts"
}

passed=0
failed=0
verdict() {
  if [ "$2" = ok ]; then
    passed=$((passed + 1))
    echo "Wine $1: ok"
  else
    failed=$((failed + 1))
    echo "Wine $1: FAILED ($2)"
    cat "$work/run.out"
    echo "The box's wire trace:"
    cat "$work/box.trace" 2>/dev/null || true
  fi
}

# $program.exe (tarvik unless set) on COM1, in the background; its pid is in $run_pid.
program=tarvik
start_run() {
  (cd "$work" && exec env -u TARVIK_COM1 TARVIK_COM2=none TARVIK_COM3=none TARVIK_COM4=none \
    TARVIKDIR="Z:$out/data/" timeout 120 wine "$out/$program.exe" "$@" </dev/null \
    >"$work/run.out" 2>&1) &
  run_pid=$!
}

# check NAME EXPECTED_CODE EXPECTED_TEXT ARGS...: a run of $program.exe.
check() {
  local name=$1 code=$2 text=$3 got=0
  shift 3
  start_run "$@"
  wait "$run_pid" || got=$?
  if [ "$got" -ne "$code" ]; then
    verdict "$name" "exit code $got, wanted $code"
  elif ! grep -qF -- "$text" "$work/run.out"; then
    verdict "$name" "no line \"$text\""
  else
    verdict "$name" ok
  fi
}

start_box "model=tarvik,chip=ATMEGA8,state=$work/atmega8.state"
image=Z:$root/tests/data/atmega8-demo.hex
# One word changed: the verify must find the difference at its address.
sed '1s/^:1000000012C0/:1000000013C0/; 1s/2C$/2B/' "$root/tests/data/atmega8-demo.hex" \
  >"$work/changed.hex"
check "COM1 write" 0 " Запись успешно завершена." atmega8 yes w f "$image"
check "COM1 verify" 0 " Проверка содержимого успешно завершена." atmega8 yes v f "$image"
check "COM1 verify of another image" 8 " Ошибка при сравнении по адресу:  00000000!" \
  atmega8 yes v f "Z:$work/changed.hex"
check "COM1 read" 0 " Чтение успешно завершено." atmega8 yes r f "Z:$work/read-com1.hex"

# Each command reaches the line in one write, its argument bytes with it
# (an address command "A" and its two bytes), not one write per byte.
(cd "$work" && exec env -u TARVIK_COM1 TARVIK_COM2=none TARVIK_COM3=none TARVIK_COM4=none \
  TARVIKDIR="Z:$out/data/" timeout 120 strace -f -qq -e trace=write -o "$work/writes" \
  wine "$out/tarvik.exe" atmega8 yes r e "Z:$work/eeprom.hex" </dev/null >"$work/run.out" 2>&1) ||
  true
if ! grep -qF " Чтение успешно завершено." "$work/run.out"; then
  verdict "COM1 one write per command" "the read did not succeed"
elif grep -qE 'write\([0-9]+, "A\\0\\0", 3\) += 3$' "$work/writes"; then
  verdict "COM1 one write per command" ok
else
  verdict "COM1 one write per command" "no address command in one write"
fi
stop_box

# same_as_linux NAME PROGRAM STATE FILE ARGS...: the Linux build of PROGRAM,
# run in-process on the chip state STATE with ARGS and the file name last,
# writes the same file as FILE (which the Windows build wrote).
same_as_linux() {
  local name=$1 linux=$2 state=$3 file=$4 chip got=0
  shift 4
  chip=$(echo "$1" | tr a-z A-Z)
  TARVIK_COM1="emu:model=tarvik,chip=$chip,state=$state" TARVIK_COM2=none TARVIK_COM3=none \
    TARVIK_COM4=none TARVIKDIR="$host/data/" "$host/$linux" "$@" "$work/linux.hex" \
    </dev/null >"$work/linux.out" 2>&1 || got=$?
  if [ -s "$file" ] && cmp -s "$file" "$work/linux.hex"; then
    verdict "$name" ok
  else
    { echo "The Linux $linux $* (exit code $got):"; cat "$work/linux.out"
      echo "The files (${file##*/} of the Windows build, then the Linux build's):"
      diff "$file" "$work/linux.hex" >"$work/files.diff" || true
      head -40 "$work/files.diff"; } >"$work/run.out" 2>&1
    verdict "$name" "the files differ"
  fi
}

# The bytes read through COM1 are the chip's.
same_as_linux "COM1 read matches the chip" tarvik "$work/atmega8.state" "$work/read-com1.hex" \
  atmega8 yes r f

# veltar.exe and a configuration memory through COM1: write (with its
# verification), a verification that finds a difference, a read.
program=veltar
start_box "model=tarvik,chip=AT17LV65,state=$work/at17lv65.state"
check "COM1 veltar write" 0 " Проверка содержимого успешно завершена." at17lv65 yes w "$image"
check "COM1 veltar verify of another image" 8 " Ошибка при сравнении по адресу:" \
  at17lv65 yes v "Z:$work/changed.hex"
check "COM1 veltar read" 0 " Чтение успешно завершено." at17lv65 yes r "Z:$work/cfg-com1.hex"
stop_box
same_as_linux "COM1 veltar read matches the chip" veltar "$work/at17lv65.state" \
  "$work/cfg-com1.hex" at17lv65 yes r

# A box that answers the first link test with 100 CRs, more than the
# driver's ring holds: the bytes reach the UART as they arrived, together, so
# the ring overflows and every run ends with the link fault (64), as on
# Linux; none takes the CRs for the replies of the commands after it. Both
# programs, write and read, 20 runs each, in lanes of a box and a COM port
# (COM11 and up) each, so that the runs take little time.
flood_lanes=4
flood_reply=$(printf '0D%.0s' $(seq 100))
flood_link_fault=" Работа завершена досрочно из-за сбоя при обмене данными с программатором."
flood_case() {  # PROGRAM CHIP WRITE-ARGS... -- READ-ARGS...
  local program=$1 chip=$2 lane lane_pts job run boxes=() runners=()
  shift 2
  local write_args=() read_args=()
  while [ "$1" != -- ]; do
    write_args+=("$1")
    shift
  done
  shift
  read_args=("$@")
  for lane in $(seq "$flood_lanes"); do
    mkdir -p "$work/flood$lane"
    "$host/tarvik-box" "model=tarvik,chip=$chip,reply=T:$flood_reply" \
      >"$work/flood$lane/box.out" 2>"$work/flood$lane/box.out.err" &
    boxes+=($!)
    flood_boxes+=($!)
  done
  for lane in $(seq "$flood_lanes"); do
    lane_pts=$(first_line "$work/flood$lane/box.out" "${boxes[lane - 1]}" "the box of lane $lane")
    link_port "COM1$lane" "$lane_pts"
  done
  for lane in $(seq "$flood_lanes"); do
    (
      cd "$work/flood$lane"
      for run in $(seq $((20 / flood_lanes))); do
        for job in write read; do
          local -n job_args=${job}_args
          got=0
          env TARVIK_COM1="COM1$lane" TARVIK_COM2=none TARVIK_COM3=none TARVIK_COM4=none \
            TARVIKDIR="Z:$out/data/" timeout 60 wine "$out/$program.exe" "${job_args[@]}" \
            </dev/null >"$job-$run.out" 2>&1 || got=$?
          echo "$got $PWD/$job-$run.out" >>"$job.codes"
          grep -qF -- "$flood_link_fault" "$job-$run.out" || echo "$PWD/$job-$run.out" >>"$job.unsaid"
        done
      done
    ) &
    runners+=($!)
  done
  wait "${runners[@]}" || true
  kill "${boxes[@]}" 2>/dev/null || true
  wait "${boxes[@]}" 2>/dev/null || true
  flood_boxes=()
  for job in write read; do
    local codes odd lane_runs
    # A lane that ended early says so: its runs are missing from the count.
    for lane in $(seq "$flood_lanes"); do
      touch "$work/flood$lane/$job.codes"
      lane_runs=$(wc -l <"$work/flood$lane/$job.codes")
      [ "$lane_runs" -eq $((20 / flood_lanes)) ] ||
        echo "test-windows.sh: lane $lane made $lane_runs $program $job runs of $((20 / flood_lanes))" >&2
    done
    codes=$(cut -d' ' -f1 "$work"/flood*/"$job.codes" | sort | uniq -c |
      awk '{ printf "%s%d x %s", sep, $1, $2; sep = ", " }')
    odd=$(awk '$1 != 64 { print $2; exit }' "$work"/flood*/"$job.codes")
    [ -n "$odd" ] || odd=$(head -1 "$work"/flood*/"$job.unsaid" 2>/dev/null || true)
    [ -z "$odd" ] || cp "$odd" "$work/run.out"
    if [ "$codes" != "20 x 64" ]; then
      verdict "COM1 $program $job flooded" "exit codes $codes, wanted 20 x 64"
    elif [ -n "$odd" ]; then
      verdict "COM1 $program $job flooded" "no link fault line in a run"
    else
      verdict "COM1 $program $job flooded" ok
    fi
  done
  rm -rf "$work"/flood*
  for lane in $(seq "$flood_lanes"); do
    wine reg delete 'HKLM\Software\Wine\Ports' /v "COM1$lane" /f >/dev/null 2>&1 || true
    rm -f "$WINEPREFIX/dosdevices/com1$lane"
  done
}
flood_case tarvik ATMEGA8 atmega8 yes w f "$image" -- atmega8 yes r f out.hex
flood_case veltar AT17LV65 at17lv65 yes w "$image" -- at17lv65 yes r out.hex

# A run that ends while standard input is the null device or a pipe: every
# process ends with the program's own exit code (the Linux build's for the
# same words), none hangs in Wine's process end. 50 runs of each program
# from each, in five lanes.
exit_loop() {  # PROGRAM
  local program=$1 want=0 lane runners=() input codes odd
  TARVIK_COM1=none TARVIK_COM2=none TARVIK_COM3=none TARVIK_COM4=none TARVIKDIR="$host/data/" \
    "$host/$program" MEM64 COM1 YES R </dev/null >/dev/null 2>&1 || want=$?
  # Each lane in a folder of its own; each run's exit code and its output's
  # file, with Wine's own errors in it (an exit of Wine's is otherwise mute).
  for lane in 1 2 3 4 5; do
    mkdir -p "$work/exits/$lane"
    (
      cd "$work/exits/$lane"
      export TARVIK_COM1=none TARVIK_COM2=none TARVIK_COM3=none TARVIK_COM4=none \
        TARVIKDIR="Z:$out/data/" WINEDEBUG=-all,err+all
      for run in $(seq 10); do
        got=0
        timeout 60 wine "$out/$program.exe" MEM64 COM1 YES R </dev/null >"null-$run.out" 2>&1 ||
          got=$?
        echo "$got $PWD/null-$run.out" >>"../null.$lane"
        got=0
        printf n | timeout 60 wine "$out/$program.exe" MEM64 COM1 YES R >"pipe-$run.out" 2>&1 ||
          got=$?
        echo "$got $PWD/pipe-$run.out" >>"../pipe.$lane"
      done
    ) &
    runners+=($!)
  done
  wait "${runners[@]}" || true
  for input in null pipe; do
    touch "$work"/exits/"$input".{1..5}
    codes=$(cut -d' ' -f1 "$work"/exits/"$input".* | sort | uniq -c |
      awk '{ printf "%s%d x %s", sep, $1, $2; sep = ", " }')
    odd=$(awk -v want="$want" '$1 != want { print $2; exit }' "$work"/exits/"$input".*)
    : >"$work/run.out"
    [ -z "$odd" ] || { echo "The first run that ended otherwise, ${odd#"$work"/}:"; cat "$odd"; } \
      >"$work/run.out"
    if [ "$codes" = "50 x $want" ]; then
      verdict "$program exits with standard input from $input" ok
    else
      verdict "$program exits with standard input from $input" "exit codes $codes, wanted 50 x $want"
    fi
  done
  rm -rf "$work/exits"
}
exit_loop tarvik
exit_loop veltar

# In-process (emu:) runs of both programs on the Windows build: the same
# files as the Linux build's from the same chip.
emu_run() {
  local state=$1
  shift
  (cd "$work" && TARVIK_COM1="emu:$state" TARVIK_COM2=none TARVIK_COM3=none TARVIK_COM4=none \
    TARVIKDIR="Z:$out/data/" timeout 120 wine "$out/$program.exe" "$@" </dev/null \
    >"$work/run.out" 2>&1)
}
program=tarvik
if emu_run "model=tarvik,chip=ATMEGA8,state=$work/atmega8.state" atmega8 yes r f \
  "Z:$work/emu-tarvik.hex"; then
  same_as_linux "emu: tarvik read" tarvik "$work/atmega8.state" "$work/emu-tarvik.hex" \
    atmega8 yes r f
else
  verdict "emu: tarvik read" "exit code $?"
fi
# Above 64 KB, where a read file carries extended-address records: the
# firmware with its table at 0x10100, written by the Linux build, read by
# tarvik.exe and veltar.exe.
far_image=$interop/atmega128/fw.hex
far_read() {  # PROGRAM CHIP [MEMORY]
  local program=$1 chip=$2 got=0
  shift 2
  TARVIK_COM1="emu:model=tarvik,chip=$chip,state=$work/far.state" TARVIK_COM2=none \
    TARVIK_COM3=none TARVIK_COM4=none TARVIKDIR="$host/data/" "$host/$program" "$chip" yes w \
    "$@" "$far_image" </dev/null >"$work/run.out" 2>&1 || got=$?
  if [ "$got" -ne 0 ]; then
    verdict "emu: $program read above 64 KB" "the Linux build's write ended with $got"
  elif emu_run "model=tarvik,chip=$chip,state=$work/far.state" "$chip" yes r "$@" \
    "Z:$work/far.hex"; then
    same_as_linux "emu: $program read above 64 KB" "$program" "$work/far.state" "$work/far.hex" \
      "$chip" yes r "$@"
  else
    verdict "emu: $program read above 64 KB" "exit code $?"
  fi
  rm -f "$work/far.state" "$work/far.hex"
}
far_read tarvik ATMEGA128 f
far_read veltar AT17LV002
program=veltar-plain
if emu_run "model=tarvik,chip=AT17LV512,state=$work/at17lv512.state" at17lv512 yes w "$image" &&
  emu_run "model=tarvik,chip=AT17LV512,state=$work/at17lv512.state" at17lv512 yes r \
    "Z:$work/emu-veltar.hex"; then
  same_as_linux "emu: veltar-plain write and read" veltar-plain "$work/at17lv512.state" \
    "$work/emu-veltar.hex" at17lv512 yes r
else
  verdict "emu: veltar-plain write and read" "exit code $?"
fi
program=tarvik

# Ctrl-C (Wine turns SIGINT into the console's Ctrl-C) during a wait for the
# box's reply: the run ends at once with 130 and the port's speed is put back.
start_box "model=tarvik,silent=2"
stty -F "$pts" 9600
start_run rs232
reached=yes
wait_for_text "$work/run.out" ", подключен к СОМ1." "$run_pid" || reached=no
sleep 0.3
# The wait burns no core: the program's processor time over a second of it.
busy=$(busy_ticks "$(pgrep -P "$run_pid" | head -1 || true)")
kill -INT "$run_pid" 2>/dev/null || true
got=0
wait "$run_pid" || got=$?
speed=$(stty -F "$pts" speed)
if [ "$reached" = no ]; then
  verdict "COM1 reply wait" "the run did not reach the box"
elif [ "$busy" = gone ] || [ "$busy" -gt 20 ]; then
  verdict "COM1 reply wait" "$busy of $(getconf CLK_TCK) ticks in a second of waiting"
else
  verdict "COM1 reply wait" ok
fi
if [ "$got" -ne 130 ]; then
  verdict "COM1 Ctrl-C in a reply wait" "exit code $got, wanted 130"
elif grep -qF "Готово" "$work/run.out"; then
  verdict "COM1 Ctrl-C in a reply wait" "the link test went on"
elif [ "$speed" != 9600 ]; then
  verdict "COM1 Ctrl-C in a reply wait" "the port was left at $speed baud"
else
  verdict "COM1 Ctrl-C in a reply wait" ok
fi

# Two runs on one COM port: the first waits for a box that does not answer,
# the second is refused with the port's line, finds no box and says in its
# search's report that COM1 is held (Wine does not refuse a second open of a
# serial device; the programs' own claim on the port does). The first, with
# its input at its end, gives up its wait after 5 s as ESC would (64).
start_box "model=tarvik,silent=2"
start_run rs232
first_pid=$run_pid
wait_for_text "$work/run.out" ", подключен к СОМ1." "$run_pid" || true
started=$(date +%s)
second=0
(cd "$work" && exec env -u TARVIK_COM1 TARVIK_COM2=none TARVIK_COM3=none TARVIK_COM4=none \
  TARVIKDIR="Z:$out/data/" timeout 60 wine "$out/tarvik.exe" rs232 </dev/null \
  >"$work/second.out" 2>"$work/second.err") || second=$?
got=0
wait "$first_pid" || got=$?
took=$(($(date +%s) - started))
cp "$work/run.out" "$work/first.out"
if [ "$second" -ne 128 ] ||
  [ "$(head -1 "$work/second.err")" != "tarvik: COM1: in use by another program" ] ||
  ! grep -qxF "tarvik: COM1 (COM1): held" "$work/second.err"; then
  cat "$work/second.out" "$work/second.err" >"$work/run.out"
  verdict "COM1 in use by another program" "the second run: exit code $second, its output above"
elif ! grep -qF " Программатор не обнаружен..." "$work/second.out"; then
  cp "$work/second.out" "$work/run.out"
  verdict "COM1 in use by another program" "the second run found a box"
else
  verdict "COM1 in use by another program" ok
fi
cp "$work/first.out" "$work/run.out"
if [ "$got" -ne 192 ] || ! grep -qF ' Ошибка при выполнении команды "2"' "$work/run.out"; then
  verdict "COM1 silent box at the end of input" "exit code $got, wanted 192 (64 + 128)"
elif [ "$took" -lt 4 ] || [ "$took" -gt 8 ]; then
  verdict "COM1 silent box at the end of input" "the wait took $took s, wanted 5"
else
  verdict "COM1 silent box at the end of input" ok
fi
stop_box

# Ctrl-C while the output is held by a reader that takes nothing (a pipe
# of 4 KB, full with the help's pages): the run still ends with 130, soon,
# and does not wait for the reader. The Ctrl-C comes once the run is held,
# a thread of it blocked in its write to the pipe.
: >"$work/run.out"  # the run's output is the reader's, which takes none of it
mkfifo "$work/stalled"
perl -e 'open(F, "<", $ARGV[0]) or die; fcntl(F, 1031, 4096); sleep 60' "$work/stalled" &
reader_pid=$!
(cd "$work" && exec env TARVIK_COM1=none TARVIK_COM2=none TARVIK_COM3=none TARVIK_COM4=none \
  TARVIKDIR="Z:$out/data/" timeout 60 wine "$out/tarvik.exe" </dev/null >"$work/stalled" \
  2>/dev/null) &
run_pid=$!
held=no
for _ in $(seq 1200); do
  wine_pid=$(pgrep -P "$run_pid" | head -1 || true)
  if [ -n "$wine_pid" ] && grep -qs pipe_write "/proc/$wine_pid"/task/*/wchan; then
    held=yes
    break
  fi
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 0.05
done
kill -INT "$wine_pid" 2>/dev/null || true
started=$(date +%s)
got=0
wait "$run_pid" || got=$?
took=$(($(date +%s) - started))
kill "$reader_pid" 2>/dev/null || true
wait "$reader_pid" 2>/dev/null || true
if [ "$held" = no ]; then
  verdict "Ctrl-C with a stalled output reader" "the run was never held by its output (exit code $got)"
elif [ "$got" -ne 130 ]; then
  verdict "Ctrl-C with a stalled output reader" "exit code $got, wanted 130"
elif [ "$took" -gt 5 ]; then
  verdict "Ctrl-C with a stalled output reader" "the run took $took s to end"
else
  verdict "Ctrl-C with a stalled output reader" ok
fi

# The box goes away (its pseudo-terminal closes) while its reply is awaited:
# the wait ends as ESC ends it, the command fails (64), the signature is
# missing (4), and the run does not hang. It ends at once, not by the 5 s of
# quiet after which a run without keys gives up on a silent box.
start_box "model=tarvik,chip=ATMEGA8,silent=s"
start_run atmega8 r f out.hex
wait_for_text "$work/run.out" " Сигнатурные байты:" "$run_pid" || true
sleep 0.3
stop_box
gone_at=$(date +%s%N)
got=0
wait "$run_pid" || got=$?
took_ms=$((($(date +%s%N) - gone_at) / 1000000))
if [ "$took_ms" -ge 2500 ]; then
  verdict "COM1 box gone in a reply wait" "the run ended $took_ms ms after the box went"
elif [ "$got" -ne 68 ]; then
  verdict "COM1 box gone in a reply wait" "exit code $got, wanted 68"
elif ! grep -qF ' Сигнатурные байты: Ошибка при выполнении команды "s"' "$work/run.out"; then
  verdict "COM1 box gone in a reply wait" "the signature wait did not fail"
else
  verdict "COM1 box gone in a reply wait" ok
fi

# A standard box, which talks at 19200 baud.
start_box "model=avrisp,chip=ATMEGA8"
check "COM1 write at 19200 baud" 0 " Запись успешно завершена." atmega8 yes w f "$image"
stop_box

# tarvik-box.exe on COM2 and tarvik.exe on COM1, the two ends of a null-modem
# pair (linked pseudo-terminals, socat): the Windows box serves a Windows client.
socat -d -d pty,raw,echo=0 pty,raw,echo=0 2>"$work/socat.err" &
socat_pid=$!
for _ in $(seq 1200); do
  [ "$(grep -c 'PTY is' "$work/socat.err")" -ge 2 ] && break
  kill -0 "$socat_pid" 2>/dev/null || break
  sleep 0.05
done
mapfile -t pair < <(grep -o '/dev/pts/[0-9]*' "$work/socat.err")
if [ ${#pair[@]} -ne 2 ]; then
  cat "$work/socat.err" >&2
  echo "test-windows.sh: socat made no pair of pseudo-terminals" >&2
  exit 1
fi
# Each end held open here, so that a client closing its port does not end socat.
exec 7<>"${pair[0]}" 8<>"${pair[1]}"
link_port COM1 "${pair[0]}"
link_port COM2 "${pair[1]}"
(cd "$work" && exec timeout 120 wine "$out/tarvik-box.exe" \
  "port=COM2,model=tarvik,chip=ATMEGA8,state=Z:$work/winbox.state,trace=Z:$work/box.trace" \
  </dev/null >"$work/winbox.out" 2>"$work/winbox.out.err") &
winbox_pid=$!
# Without it the runs below fail, each with its verdict.
first_line "$work/winbox.out" "$winbox_pid" "tarvik-box.exe" >/dev/null || true
check "tarvik-box.exe write" 0 " Запись успешно завершена." atmega8 yes w f "$image"
check "tarvik-box.exe verify" 0 " Проверка содержимого успешно завершена." atmega8 yes v f "$image"
check "tarvik-box.exe read" 0 " Чтение успешно завершено." atmega8 yes r f "Z:$work/read-winbox.hex"
# Waiting for the client, the box burns no core.
busy=$(busy_ticks "$(pgrep -P "$winbox_pid" | head -1 || true)")
if [ "$busy" = gone ] || [ "$busy" -gt 20 ]; then
  verdict "tarvik-box.exe idle" "$busy of $(getconf CLK_TCK) ticks in a second of waiting"
else
  verdict "tarvik-box.exe idle" ok
fi
# Ctrl-C ends the box with the chip's state saved: the Linux build reads the
# same bytes from that state as tarvik.exe read through the box.
kill -INT "$winbox_pid" 2>/dev/null || true
got=0
wait "$winbox_pid" || got=$?
if [ "$got" -ne 0 ]; then
  verdict "tarvik-box.exe Ctrl-C" "exit code $got, wanted 0: $(cat "$work/winbox.out.err")"
elif [ "$(tr -d '\r' <"$work/winbox.out")" != COM2 ]; then
  verdict "tarvik-box.exe Ctrl-C" "it printed \"$(cat "$work/winbox.out")\", not its port"
else
  verdict "tarvik-box.exe Ctrl-C" ok
fi
same_as_linux "tarvik-box.exe state saved" tarvik "$work/winbox.state" "$work/read-winbox.hex" \
  atmega8 yes r f
exec 7>&- 8>&-
kill "$socat_pid" 2>/dev/null || true
wait "$socat_pid" 2>/dev/null || true
wine reg delete 'HKLM\Software\Wine\Ports' /v COM2 /f >/dev/null 2>&1 || true
rm -f "$WINEPREFIX/dosdevices/com2"
got=0
wine "$out/tarvik-box.exe" --help >"$work/run.out" 2>&1 || got=$?
if [ "$got" -ne 0 ]; then
  verdict "tarvik-box.exe --help" "exit code $got"
elif ! grep -qF "port=NAME" "$work/run.out" || ! grep -qF "state=PATH" "$work/run.out"; then
  verdict "tarvik-box.exe --help" "no port= or state= line"
else
  verdict "tarvik-box.exe --help" ok
fi
# COM1 back on a Linux box for the console runs.
start_box "model=tarvik,chip=ATMEGA8,silent=s"

# On a terminal (tmux, a server of the test's own): text through the console,
# keys through the console's input.
consoles=0
# on_console ARGS...: tarvik.exe in a tmux server of its own; its exit code goes
# to console.code. COM1 is whatever start_box linked last.
on_console() {
  consoles=$((consoles + 1))
  tmux="tmux -u -L tarvik-windows-$$-$consoles"
  rm -f "$work/console.code"
  $tmux new-session -d -x 120 -y 50 "cd '$work' && env -u TARVIK_COM1 TARVIK_COM2=none \
TARVIK_COM3=none TARVIK_COM4=none TARVIKDIR='Z:$out/data/' wine '$out/tarvik.exe' $*; \
echo \$? >'$work/console.code'; sleep 30"
}
screen() { $tmux capture-pane -p -J -S -5000 >"$work/run.out" && cat "$work/run.out"; }
# Up to 30 s: the first key that Wine's console takes from its terminal starts
# Wine's desktop, which in a prefix without a display stalls for some 10 s.
wait_screen() {
  for _ in $(seq 300); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
console_code() {
  for _ in $(seq 1200); do
    [ -s "$work/console.code" ] && break
    sleep 0.05
  done
  cat "$work/console.code" 2>/dev/null || echo none
}

# The help: one key per key press (arrows turn pages), ESC as ESC (ends it).
on_console
result="the pages did not follow the keys"
if wait_screen "ESC - выход" && $tmux send-keys Up && wait_screen "(страница 1 из" &&
  $tmux send-keys Down && wait_screen "(страница 2 из" && $tmux send-keys Escape &&
  wait_screen " Конец!"; then
  code=$(console_code)
  if [ "$code" != 0 ]; then
    result="exit code $code"
  elif screen | grep -qF "(страница 3 из"; then
    result="a key press counted as more than one key"
  else
    result=ok
  fi
fi
$tmux kill-server 2>/dev/null || true
verdict "help on a console, keys from the console" "$result"

# ESC from the console while the box's reply is awaited on COM1 ends that wait:
# the command fails (64), the signature is missing (4).
start_box "model=tarvik,chip=ATMEGA8,silent=s"
on_console atmega8 r f out.hex
result="ESC did not end the reply wait"
if wait_screen " Сигнатурные байты:" && sleep 0.3 && $tmux send-keys Escape &&
  wait_screen ' Сигнатурные байты: Ошибка при выполнении команды "s"' &&
  wait_screen " Продолжать?" && $tmux send-keys n && wait_screen " Нажмите клавишу!" &&
  $tmux send-keys x; then
  code=$(console_code)
  if [ "$code" != 68 ]; then
    result="exit code $code, wanted 68"
  else
    result=ok
  fi
fi
$tmux kill-server 2>/dev/null || true
stop_box
verdict "COM1 ESC from the console in a reply wait" "$result"

# The zip (cmake --install of the Windows build, stripped, through CPack):
# unpacked into a folder with a space in its name, its tarvik.exe finds the
# data files beside itself, started from elsewhere with TARVIKDIR unset.
(cd "$out" && quietly cpack -G ZIP)
# Its name carries the version of CMakeLists.txt's project().
version=$(sed -n 's/^project(tarvik VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
package=tarvik-$version-windows-x64
zip=$out/$package.zip
unpacked="$work/un packed"
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
result=ok
for file in tarvik.exe veltar.exe veltar-plain.exe tarvik-box.exe FEATURE.CFG TARVIK.HLP VELTAR.HLP README.txt \
  LICENSE.txt NOTICES.txt examples/atmega8-blink.hex firmware/tarvik-box-firmware.hex; do
  [ -s "$unpacked/$package/$file" ] || result="no $file in the zip"
done
# The licence texts of what is linked into the .exe files statically: the
# runtime's and winpthreads' sections, and GCC's exception.
for notice in "Files: mingw-w64-crt/" "Files: mingw-w64-libraries/winpthreads/" \
  "GCC RUNTIME LIBRARY EXCEPTION"; do
  grep -q "$notice" "$unpacked/$package/NOTICES.txt" 2>/dev/null || result="NOTICES.txt lacks $notice"
done
cmp -s "$unpacked/$package/LICENSE.txt" "$root/LICENSE" || result="LICENSE.txt is not LICENSE"
got=0
(cd "$work" && env -u TARVIKDIR TARVIK_COM1="emu:model=tarvik,chip=ATMEGA8" TARVIK_COM2=none \
  TARVIK_COM3=none TARVIK_COM4=none timeout 60 wine "$unpacked/$package/tarvik.exe" \
  atmega8 yes r e "Z:$work/zip-eeprom.hex" </dev/null >"$work/run.out" 2>&1) || got=$?
if [ "$result" = ok ] && [ "$got" -ne 0 ]; then
  result="the unpacked tarvik.exe ended with $got"
elif [ "$result" = ok ] && ! grep -qF " Чтение успешно завершено." "$work/run.out"; then
  result="the unpacked tarvik.exe did not read"
fi
verdict "the zip, unpacked and run" "$result"
echo "The zip: $zip"

echo "Wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
