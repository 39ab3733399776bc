#!/usr/bin/env bash
# Builds everything and runs all tests, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer; builds Release with GCC and clang, checks the
# manual pages, and tests the installation and the Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Every temporary file of the run goes to a fresh directory, which must be
# empty again at the end: the tests leave nothing behind.
TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-run.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

# Formatting is part of the build's hygiene, like warnings.
if command -v clang-format >/dev/null && [ -d .git ]; then
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
fi

# Manual pages render without a warning (pages that only include another are
# checked once installed, where the included page is found).
for page in man/*/*.1; do
  grep -q '^\.so ' "$page" && continue
  warnings=$(groff -ww -z -k -man -Tutf8 "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$page: $warnings" >&2
    exit 1
  fi
done

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
bash scripts/valgrind.sh build

# What users build: Release with GCC, then installed and packaged; Release
# with clang. Only the programs, data and pages: the tests ran above.
release=(-DCMAKE_BUILD_TYPE=Release -DTARVIK_WERROR=ON -DTARVIK_TESTS=OFF -DTARVIK_BENCHMARKS=OFF)
cmake -S . -B build-release -DCMAKE_CXX_COMPILER=g++ "${release[@]}" >/dev/null
cmake --build build-release -j"$jobs"
bash scripts/test-install.sh build-release
if command -v clang++ >/dev/null; then
  cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ "${release[@]}" >/dev/null
  cmake --build build-clang -j"$jobs"
else
  echo "clang++ not found: the clang build is skipped (.ci/run installs it)"
fi

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTARVIK_WERROR=ON -DTARVIK_SANITIZE=ON \
  -DTARVIK_BENCHMARKS=OFF
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

left=$(ls -A "$TMPDIR")
if [ -n "$left" ]; then
  echo "The run left temporary files behind in $TMPDIR:" >&2
  echo "$left" >&2
  exit 1
fi
echo "No temporary files left behind."
