#!/usr/bin/env bash
# Builds everything and runs all tests, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer; builds Release with GCC and clang, checks the
# manual pages, and tests the installation and the Debian package.
# First installs the packages of scripts/packages.txt that it lacks.
#   scripts/test.sh                   the whole suite
#   scripts/test.sh --check-packages  only names what is missing (exit 1) or
#                                     says that nothing is; installs nothing
# A step that fails ends the run with a line that names it.
[[ ${BASH_SOURCE[0]} == */* ]] && cd "${BASH_SOURCE[0]%/*}"
cd ..
source scripts/failing_steps.sh
source scripts/packages.sh
if [ "${1:-}" = "--check-packages" ]; then
  TARVIK_INSTALL=no require_packages test
  echo "Every package that scripts/test.sh needs is installed."
  exit 0
fi
require_packages test
jobs=$(nproc)

# Every temporary file of the run goes to a fresh directory, which must be
# empty again at the end: the tests leave nothing behind.
TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-run.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

# Formatting is part of the build's hygiene, like warnings. (A worktree's
# .git is a file, so git itself is asked whether this is a checkout.)
if git rev-parse --git-dir >/dev/null 2>&1; then
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
else
  find box cmake common data link platform sim tarvik tests veltar -name '*.cpp' -o -name '*.h' |
    xargs clang-format --dry-run --Werror
fi

# The include graph goes one way: no include into a higher layer, no circle.
python3 scripts/check-includes.py

# Every header opens with a comment line that says what it holds: the map's
# last step for a newcomer.
missing=$(find box common firmware link platform sim tarvik tests veltar -name '*.h' |
  while read -r header; do head -n1 "$header" | grep -q '^//' || echo "$header"; done)
if [ -n "$missing" ]; then
  echo "headers without an opening comment line:" $missing >&2
  exit 1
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

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_WERROR=ON -DTARVIK_TESTS=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
cmake --build build -j"$jobs"
# Static analysis of the programs' own sources (the checks are in
# .clang-tidy): any finding fails the run. GCC's warning options that clang
# does not know are not findings.
if ! run-clang-tidy -quiet -j"$jobs" -p build -extra-arg=-Wno-unknown-warning-option \
  "$PWD/(box|common|data|link|platform|sim|tarvik|veltar)/.*\.cpp$" >build/clang-tidy.log 2>&1; then
  grep -E -A3 '(error|warning): ' build/clang-tidy.log >&2 || cat build/clang-tidy.log >&2
  echo "clang-tidy found the above (build/clang-tidy.log)" >&2
  exit 1
fi
ctest --test-dir build --output-on-failure -j"$jobs"
bash scripts/valgrind.sh build

# What users build: Release with GCC, then installed and packaged; Release
# with clang as a user without GoogleTest builds it (the tests left out by
# themselves). Only the programs, data and pages: the tests ran above.
release=(-DCMAKE_BUILD_TYPE=Release -DTARVIK_WERROR=ON -DTARVIK_BENCHMARKS=OFF)
cmake -S . -B build-release -DCMAKE_CXX_COMPILER=g++ -DTARVIK_TESTS=OFF "${release[@]}" >/dev/null
cmake --build build-release -j"$jobs"
bash scripts/test-install.sh build-release
cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DTARVIK_TESTS=AUTO -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  "${release[@]}" >/dev/null
cmake --build build-clang -j"$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTARVIK_WERROR=ON -DTARVIK_SANITIZE=ON \
  -DTARVIK_TESTS=ON -DTARVIK_BENCHMARKS=OFF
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
