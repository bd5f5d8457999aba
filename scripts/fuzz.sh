#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while from its corpus.
#   scripts/fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

bash scripts/deps.sh
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DZAVO_FUZZ=ON -DZAVO_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target zavo_fuzzers
while read -r name corpus; do
  [ -n "$name" ] || continue
  work=$(mktemp -d)
  cp -r "$corpus"/. "$work"/
  echo "fuzzing $name for ${seconds}s"
  "$build/fuzz/$name" \
    -max_total_time="$seconds" -timeout=10 -print_final_stats=1 "$work"
  rm -rf "$work"
done < "$build/fuzzers.txt"
