# shellcheck shell=bash
# Sourced by the test scripts: how a failing step ends a script. Under
# set -e alone, a command that fails ends the script with whatever it said
# itself, which for a quiet one is nothing. Here every such end says which
# script, which line and which command, with its exit code; the subshells
# and functions of the script do the same (errtrace).
#
#   quietly COMMAND...   runs a step whose output is noise while it works:
#                        kept aside, and shown (on stderr) when it fails.
set -eEuo pipefail

failing_steps_script=${0##*/}

# The step as it stands in the script (a whole pipeline, not its last
# command), else the command that bash ran.
failing_step() {  # STATUS COMMAND FILE LINE
  local step
  step=$(sed -n "$4{s/^[[:space:]]*//;p}" "$3" 2>/dev/null || true)
  echo "$failing_steps_script: ${3##*/}:$4: exit code $1 from: ${step:-$2}" >&2
}
trap 'failing_step $? "$BASH_COMMAND" "${BASH_SOURCE[0]}" "$LINENO"' ERR

quietly() {
  local output status=0
  # A file, not a pipe: a daemon that the step starts (wineserver) keeps its
  # output open, and a pipe would wait for it to end.
  output=$(mktemp "${TMPDIR:-/tmp}/quietly.XXXXXX")
  "$@" >"$output" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$failing_steps_script: the output of \"$*\":" >&2
    sed 's/^/  /' "$output" >&2
  fi
  rm -f "$output"
  return "$status"
}
