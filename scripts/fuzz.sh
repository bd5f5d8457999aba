#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each from its corpus for an equal share of a fixed budget, so
# that a new target does not lengthen the run.
#   scripts/fuzz.sh [seconds in all, default 180]
set -euo pipefail
cd "$(dirname "$0")/.."
budget=${1:-180}

bash scripts/deps.sh
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DZAVO_FUZZ=ON -DZAVO_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target zavo_fuzzers
targets=$(grep -c . "$build/fuzzers.txt")
seconds=$(( budget / targets ))
[ "$seconds" -ge 1 ] || seconds=1
while read -r name corpus; do
  [ -n "$name" ] || continue
  work=$(mktemp -d)
  cp -r "$corpus"/. "$work"/
  echo "fuzzing $name for ${seconds}s"
  "$build/fuzz/$name" \
    -max_total_time="$seconds" -timeout=10 -print_final_stats=1 "$work"
  rm -rf "$work"
done < "$build/fuzzers.txt"
