#!/usr/bin/env bash
# A full write, verify and read of an ATmega8 by tarvik against the emulated
# box, each run under valgrind's memcheck: no error and no lost block. The
# run ends as a DOS program does, at once without destructors, so what the
# run-wide state holds at that moment is still reachable, not lost.
# Skipped when valgrind is not installed.
# Usage: scripts/valgrind.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

if ! command -v valgrind >/dev/null; then
  echo "valgrind not found: the memcheck runs are skipped (.ci/run installs it)"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-valgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf ':100000000C9426000C9426000C9426000C942600D8\r\n:00000001FF\r\n' >"$work/fw.hex"

export TARVIKDIR="$PWD/$build/data/"
export TARVIK_COM1="emu:model=tarvik,chip=ATMEGA8,state=$work/chip.state"
for job in "W F" "V F" "R F"; do
  # shellcheck disable=SC2086
  valgrind --quiet --error-exitcode=99 --leak-check=full \
    --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
    --track-origins=yes \
    "$build/tarvik" ATMEGA8 $job YES "$work/$( [ "$job" = "R F" ] && echo out || echo fw ).hex" \
    </dev/null >"$work/out.txt" 2>"$work/valgrind.txt" || {
    echo "tarvik ATMEGA8 $job under valgrind: exit $?" >&2
    cat "$work/valgrind.txt" >&2
    exit 1
  }
  if [ -s "$work/valgrind.txt" ]; then
    cat "$work/valgrind.txt" >&2
    exit 1
  fi
done
grep -q ' Чтение успешно завершено.' "$work/out.txt"
head -1 "$work/out.hex" | grep -q '^:100000000C9426000C9426000C9426000C942600D8'
echo "valgrind: write, verify and read clean"
