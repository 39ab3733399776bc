#!/usr/bin/env bash
# Installs a Release build into a temporary prefix, moves the tree, and runs
# the installed tarvik, and the demo's session, on the emulated box with the
# installed data (TARVIKDIR unset); renders every installed manual page;
# builds the Debian package, checks its file list, has lintian check it, and
# installs, runs and removes it when run as root.
# Usage: scripts/test-install.sh BUILD_DIR (a configured Release build).
source "$(dirname "$0")/failing_steps.sh"
build=$(cd "${1:?build directory}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "test-install: $*" >&2
  failures=$((failures + 1))
}

# The files an installation must hold, relative to its prefix.
expected=(
  bin/tarvik bin/veltar bin/veltar-plain bin/tarvik-box
  share/tarvik/FEATURE.CFG share/tarvik/TARVIK.HLP share/tarvik/VELTAR.HLP
  share/doc/tarvik/examples/atmega8-blink.c share/doc/tarvik/examples/atmega8-blink.hex
  share/doc/tarvik/copyright share/doc/tarvik/changelog.gz
)
# The box firmware is built wherever avr-gcc is (the test script installs it).
if command -v avr-gcc >/dev/null; then
  expected+=(share/tarvik/firmware/tarvik-box-firmware.hex)
fi
for language in "" ru/; do
  for page in tarvik veltar veltar-plain tarvik-box; do
    expected+=("share/man/${language}man1/$page.1.gz")
  done
done

# A write, a verification and a read of the example firmware on an emulated
# ATmega8, run by PROGRAM from an empty directory with TARVIKDIR unset. The
# read goes to its default file, which belongs in that directory, not in the
# installed data. EXAMPLE is the installed firmware.
run_job() {
  local program=$1 example=$2 where=$3
  local dir
  dir=$(mktemp -d "$work/run.XXXXXX")
  local box="emu:model=tarvik,chip=ATMEGA8,state=$dir/m8.state"
  local job output
  for job in "w f $example" "v f $example" "r f"; do
    # shellcheck disable=SC2086 # the job is words
    if ! output=$(cd "$dir" && env -u TARVIKDIR TARVIK_COM1="$box" TARVIK_COM2=none \
      TARVIK_COM3=none TARVIK_COM4=none "$program" atmega8 yes $job </dev/null 2>&1); then
      fail "$where: tarvik atmega8 yes $job failed:"$'\n'"$output"
      return
    fi
    case "$output" in
      *"успешно"*) ;;
      *) fail "$where: tarvik atmega8 yes $job reported no success:"$'\n'"$output" ;;
    esac
  done
  [ -f "$dir/READ_F.HEX" ] || fail "$where: the default read file is not in the current directory"
  [ ! -e "$(dirname "$program")/../share/tarvik/READ_F.HEX" ] ||
    fail "$where: the default read file went into the data directory"
  # Every full record of the firmware comes back as it was written.
  local record
  while read -r record; do
    grep -qF "$record" <(tr -d '\r' <"$dir/READ_F.HEX") || fail "$where: $record not read back"
  done < <(tr -d '\r' <"$example" | grep '^:10')
}

# cmake --install into a prefix, then the tree moved elsewhere.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in "${expected[@]}"; do
  [ -f "$work/prefix/$file" ] || fail "cmake --install: $file missing"
done
# The box firmware's HEX file is an ATmega328P image that leaves the board's
# bootloader its room.
firmware=$work/prefix/share/tarvik/firmware/tarvik-box-firmware.hex
if [ -f "$firmware" ]; then
  avr-objcopy -I ihex -O binary "$firmware" "$work/firmware.bin"
  bytes=$(wc -c <"$work/firmware.bin")
  [ "$bytes" -gt 1000 ] && [ "$bytes" -lt 30720 ] ||
    fail "the installed box firmware holds $bytes bytes (wanted 1000 to 30719)"
fi
mv "$work/prefix" "$work/moved"
run_job "$work/moved/bin/tarvik" "$work/moved/share/doc/tarvik/examples/atmega8-blink.hex" \
  "moved installed tree"
# The demo's whole session with the installed programs and their own data.
TMPDIR=$work bash "$(dirname "$0")/demo.sh" --programs "$work/moved/bin" >"$work/demo.log" 2>&1 ||
  fail "the demo with the installed programs failed:"$'\n'"$(tail -20 "$work/demo.log")"
# From the top of each manual tree, where a page's ".so man1/..." resolves.
for tree in "$work/moved/share/man" "$work/moved/share/man/ru"; do
  for page in "$tree"/man1/*.1.gz; do
    warnings=$(cd "$tree" && LC_ALL=C.UTF-8 man --warnings -l "man1/${page##*/}" 2>&1 >/dev/null) ||
      fail "man -l $page failed"
    [ -z "$warnings" ] || fail "man -l ${page#"$work"/moved/}: $warnings"
  done
done

# Without dpkg-shlibdeps (dpkg-dev) the package would depend on nothing: cpack
# refuses to make it and says what to install. A PATH of every program but
# that one stands for a machine without dpkg-dev.
mkdir "$work/no-dpkg-dev"
for program in /usr/local/bin/* /usr/bin/*; do
  [ "${program##*/}" = dpkg-shlibdeps ] || ln -sf "$program" "$work/no-dpkg-dev/"
done
if output=$(cd "$build" && PATH=$work/no-dpkg-dev cpack -G DEB -B "$work/no-package" 2>&1); then
  fail "cpack made a package without dpkg-shlibdeps on PATH"
elif ! grep -q "install dpkg-dev" <<<"$output"; then
  fail "cpack without dpkg-shlibdeps did not name dpkg-dev:"$'\n'"$output"
fi
[ -z "$(ls "$work"/no-package/*.deb 2>/dev/null)" ] || fail "a package was left without dpkg-shlibdeps"

# The Debian package of the same files.
(cd "$build" && quietly cpack -G DEB -B "$work/package")
deb=$(ls "$work"/package/tarvik_*.deb)
listing=$(dpkg-deb -c "$deb")
# Its Depends line, from dpkg-shlibdeps, names the C and C++ libraries.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6; do
  grep -q "$library" <<<"$depends" || fail "$(basename "$deb"): Depends '$depends' lacks $library"
done
for file in "${expected[@]}"; do
  grep -qE " \./usr/$file\$" <<<"$listing" || fail "$(basename "$deb"): usr/$file missing"
done
# Debian's own checks of a package: an error or a warning fails the test, and
# so do the informational tags of what the build must keep (the hardening,
# the stripped programs). The other informational and pedantic tags are
# shown; the spelling check of programs, for one, reads the compiler's
# string pieces as words.
status=0
# (lintian leaves a file of its own in TMPDIR: it goes with this test's.)
report=$(TMPDIR=$work lintian --pedantic --display-info --tag-display-limit 0 \
  --fail-on error,warning "$deb" 2>&1) || status=$?
report=$(grep -v '^running with root privileges' <<<"$report" || true)
kept=$(grep -E '^I: [^ ]+ (hardening-|binary-has-unneeded-section|unstripped-)' <<<"$report" || true)
if [ "$status" -ne 0 ] || [ -n "$kept" ]; then
  fail "lintian on $(basename "$deb") (exit $status):"$'\n'"$report"
elif [ -n "$report" ]; then
  echo "test-install: lintian's notes on $(basename "$deb"):"$'\n'"$report"
fi
if [ "$(id -u)" -eq 0 ]; then
  # The installed package is the machine's, not this run's: another run of
  # this test (another checkout) waits until this one has removed it.
  exec 9>/run/lock/tarvik-package-test.lock
  flock 9
  if dpkg -s tarvik >/dev/null 2>&1; then
    fail "a tarvik package is already installed; not replacing it"
  else
    quietly dpkg -i "$deb"
    # The example from the tree above: some systems leave /usr/share/doc out.
    run_job /usr/bin/tarvik "$work/moved/share/doc/tarvik/examples/atmega8-blink.hex" \
      "installed package"
    quietly dpkg -r tarvik
    [ ! -e /usr/bin/tarvik ] || fail "dpkg -r left /usr/bin/tarvik"
  fi
  exec 9>&-
else
  echo "test-install: not root, so the package is not installed with dpkg -i (skipped)"
fi

if [ "$failures" -ne 0 ]; then
  echo "test-install: $failures failed" >&2
  exit 1
fi
echo "test-install: installed tree, manual pages and package checked"
