#!/usr/bin/env bash
# A full write, verify and read by tarvik (an ATmega8), veltar and
# veltar-plain (an AT17LV65) against the emulated box, each run under
# valgrind's memcheck: no error and no lost block. The run ends as a DOS
# program does, at once without destructors, so what the run-wide state
# holds at that moment is still reachable, not lost.
# Skipped when valgrind is not installed.
# Usage: scripts/valgrind.sh [BUILD_DIR]
cd "$(dirname "$0")/.."
source scripts/failing_steps.sh
build=${1:-build}

if ! command -v valgrind >/dev/null; then
  echo "valgrind not found: the memcheck runs are skipped (.ci/run installs it)"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-valgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf ':100000000C9426000C9426000C9426000C942600D8\r\n:00000001FF\r\n' >"$work/fw.hex"
export TARVIKDIR="$PWD/$build/data/"

# memcheck PROGRAM CHIP ARGUMENTS...: one run of the program on the chip's
# own state file; its console text stays in $work/out.txt.
memcheck() {
  local program=$1 chip=$2
  shift 2
  TARVIK_COM1="emu:model=tarvik,chip=$chip,state=$work/$program.state" \
    valgrind --quiet --error-exitcode=99 --leak-check=full \
    --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
    --track-origins=yes "$build/$program" "$chip" "$@" </dev/null >"$work/out.txt" \
    2>"$work/valgrind.txt" || {
    echo "$program $chip $* under valgrind: exit $?" >&2
    cat "$work/valgrind.txt" >&2
    exit 1
  }
  if [ -s "$work/valgrind.txt" ]; then
    cat "$work/valgrind.txt" >&2
    exit 1
  fi
}

# said TEXT: the last run said TEXT, else its console text is shown.
said() {
  grep -qF -- "$1" "$work/out.txt" && return 0
  echo "valgrind.sh: the run did not say \"$1\"; it said:" >&2
  cat "$work/out.txt" >&2
  exit 1
}
# holds FILE WHICH RECORD: the first or last line of the HEX file FILE is RECORD.
holds() {
  local line
  line=$("$2" -1 "$1" | tr -d '\r')
  [ "$line" = "$3" ] && return 0
  echo "valgrind.sh: the $2 record of $1 is \"$line\", not \"$3\"" >&2
  exit 1
}

# The write verifies what it wrote; the verify and the read come after it.
memcheck tarvik ATMEGA8 W F YES "$work/fw.hex"
memcheck tarvik ATMEGA8 V F YES "$work/fw.hex"
memcheck tarvik ATMEGA8 R F YES "$work/out.hex"
said ' Чтение успешно завершено.'
holds "$work/out.hex" head ':100000000C9426000C9426000C9426000C942600D8'

for program in veltar veltar-plain; do
  memcheck "$program" AT17LV65 W YES "$work/fw.hex"
  said ' Проверка содержимого успешно завершена.'
  memcheck "$program" AT17LV65 V YES "$work/fw.hex"
  memcheck "$program" AT17LV65 R YES "$work/$program.hex"
  said ' Чтение успешно завершено.'
  holds "$work/$program.hex" head ':100000000C9426000C9426000C9426000C942600D8'
  holds "$work/$program.hex" tail ':00000001FF'
done
echo "valgrind: write, verify and read of tarvik, veltar and veltar-plain clean"
