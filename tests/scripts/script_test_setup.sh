# Sourced by the tests of our scripts: strict mode, the source tree in root,
# a work directory removed at the end, and fail MESSAGE, which reports under
# the test's name and counts the failure in failures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "$(basename "$0" .sh): $*" >&2
  failures=$((failures + 1))
}
