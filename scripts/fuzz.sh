#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each for a bounded
# time, two at a time. Any finding fails the script; its input is kept in
# build-fuzz/findings/<target>/ (copy it to tests/fuzz/regressions/<target>/
# once the fault is fixed, so that CTest replays it).
# FUZZ_SECONDS sets the time per target (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
require_packages fuzz
seconds=${FUZZ_SECONDS:-30}
jobs=$(nproc)
targets=(hex_reader feature_cfg command_line exchange bits_read memory_round_trip veltar_hex_reader
  veltar_feature_cfg veltar_command_line veltar_exchange)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVIK_FUZZ=ON -DTARVIK_SANITIZE=ON -DTARVIK_TESTS=OFF -DTARVIK_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz --target fuzz_targets -j"$jobs"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1

# Runs one target; its log goes to build-fuzz/logs/<target>.log.
run_target() {
  local target=$1
  local work=build-fuzz/work/$target findings=build-fuzz/findings/$target
  rm -rf "$findings"
  mkdir -p "$work" "$findings" build-fuzz/logs
  local inputs=("tests/fuzz/corpus/$target")
  [ -d "tests/fuzz/regressions/$target" ] && inputs+=("tests/fuzz/regressions/$target")
  local start end status=0
  start=$EPOCHREALTIME
  "build-fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "${inputs[@]}" >"build-fuzz/logs/$target.log" 2>&1 ||
    status=$?
  end=$EPOCHREALTIME
  echo "$status $(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" >"build-fuzz/logs/$target.result"
}

failed=0
passed=0
report() {
  local target=$1 status elapsed runs rate
  read -r status elapsed <"build-fuzz/logs/$target.result"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/logs/$target.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "build-fuzz/logs/$target.log")
  printf '%-20s %6.1f s  %9s runs  %7s exec/s  %s\n' "$target" "$elapsed" "${runs:-?}" \
    "${rate:-?}" "$([ "$status" -eq 0 ] && echo ok || echo "FINDING (exit $status)")"
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    grep -E 'ERROR|SUMMARY|check failed|Test unit written' "build-fuzz/logs/$target.log" | head -20
  fi
}

for ((k = 0; k < ${#targets[@]}; k += 2)); do
  pair=("${targets[@]:k:2}")
  pids=()
  for target in "${pair[@]}"; do
    run_target "$target" &
    pids+=($!)
  done
  wait "${pids[@]}"
  for target in "${pair[@]}"; do report "$target"; done
done

[ "$failed" -eq 0 ] || echo "findings above; logs in build-fuzz/logs/, inputs in build-fuzz/findings/"
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
