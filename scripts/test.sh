#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
#   scripts/test.sh              optimised build with assertions, in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build, in build-asan/
#   scripts/test.sh --thread     ThreadSanitizer build, in build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
options=()
case "${1:-}" in
  --sanitize) build=build-asan; options+=(-DZAVO_SANITIZE=ON -DZAVO_BUILD_BENCH=OFF) ;;
  --thread) build=build-tsan; options+=(-DZAVO_SANITIZE_THREAD=ON -DZAVO_BUILD_BENCH=OFF) ;;
  "") ;;
  *) echo "usage: $0 [--sanitize|--thread]" >&2; exit 2 ;;
esac

bash scripts/deps.sh
jobs=$(nproc)
cmake -S . -B "$build" "${options[@]}"
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300
