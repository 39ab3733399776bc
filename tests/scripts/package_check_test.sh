#!/usr/bin/env bash
# scripts/test.sh on a machine that lacks the tools of scripts/packages.txt:
# each missing command is named with its package and the script ends with 1
# before it builds anything; a tool that is there is not named, nor is a
# package that only another script needs. Nothing is installed: apt-get and
# sudo are stand-ins that only note how they were called.
source "$(dirname "$0")/script_test_setup.sh"

mkdir "$work/bin"
for tool in apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
# Only the stand-ins are on PATH: every listed command is missing but groff.
printf '#!/bin/sh\n' >"$work/bin/groff"
chmod +x "$work/bin/groff"

# The commands the list gives for scripts/test.sh, and every package of the
# list that scripts/test.sh does not need.
expected=()
others=()
while read -r package check groups; do
  [[ -z $package || $package == "#"* ]] && continue
  if [[ " $groups " != *" test "* ]]; then
    others+=("$package")
  elif [[ $check != /* && $check != groff ]]; then
    expected+=("missing: the command $check (package $package)")
  fi
done <"$root/scripts/packages.txt"
[ ${#expected[@]} -gt 5 ] || fail "the list gives too few commands: ${#expected[@]}"

# run NAME ARGS...: scripts/test.sh with only the stand-ins on PATH.
run() {
  local name=$1
  shift
  status=0
  (cd "$work" && env -i HOME="$work" PATH="$work/bin" "$@" /bin/bash "$root/scripts/test.sh" \
    "${args[@]}" >"$work/$name.out" 2>"$work/$name.err") || status=$?
  [ "$status" -eq 1 ] || fail "$name: exit $status, not 1"
  local line
  for line in "${expected[@]}"; do
    grep -qxF "$line" "$work/$name.err" || fail "$name: no line '$line'"
  done
  grep -q "groff-base" "$work/$name.err" && fail "$name: groff-base named, but groff is there"
  for package in "${others[@]}"; do
    grep -q "(package $package)" "$work/$name.err" && fail "$name: $package named"
  done
  grep -q "^Install them with: sudo apt-get install .*cmake" "$work/$name.err" ||
    fail "$name: no install command"
  [ ! -s "$work/$name.out" ] || fail "$name: went on after the check: $(head -3 "$work/$name.out")"
}

# Check only: apt-get is not called.
args=(--check-packages)
run check
[ ! -e "$work/calls" ] || fail "check: apt-get called: $(cat "$work/calls")"

# The real run: apt-get is asked for the missing packages (the stand-in
# installs nothing), then they are named all the same.
args=()
run install TARVIK_INSTALL=yes
grep -q "apt-get install -y -qq --no-install-recommends .*cmake" "$work/calls" ||
  fail "install: apt-get was not asked to install: $(cat "$work/calls" 2>/dev/null)"
grep -q "groff-base" "$work/calls" && fail "install: groff-base asked for, but groff is there"

if [ "$failures" -ne 0 ]; then
  echo "--- stderr of the check:" >&2
  cat "$work/check.err" >&2
  exit 1
fi
echo "package_check_test: the missing packages are named, nothing installed"
