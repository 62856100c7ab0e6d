#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a fixed time,
# starting from the seeds in fuzz/corpus; inputs that once crashed a target
# (fuzz/regressions/<target>/) are replayed first.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in SplitIgnoreListFuzz ReadDateCellFuzz DateTextFuzz CompareCellTextFuzz; do
  if compgen -G "fuzz/regressions/$target/*" >/dev/null; then
    ./build-fuzz/$target fuzz/regressions/$target/*
  fi
  mkdir -p "$work/$target"
  cp fuzz/corpus/$target/* "$work/$target/"
  echo "fuzzing $target for ${seconds}s"
  ./build-fuzz/$target -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/$target" 2>&1 | grep -E "^(stat::number_of_executed_units|==[0-9]+==|SUMMARY)" || true
  if compgen -G "$work/crash-*" >/dev/null || compgen -G "$work/leak-*" >/dev/null || compgen -G "$work/timeout-*" >/dev/null; then
    mkdir -p fuzz/regressions/$target
    cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* fuzz/regressions/$target/ 2>/dev/null || true
    echo "$target found a failing input; it is kept in fuzz/regressions/$target" >&2
    exit 1
  fi
done
