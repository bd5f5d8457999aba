#!/usr/bin/env bash
# The main job: installs what is missing, configures, builds the demo host and runs the default call (20 s of
# speech from engine A to engine B, recorded) into demo-out/. Extra arguments go to zavo_demo (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build
cmake --build build -j "$(nproc)" --target zavo_demo
exec build/tools/demo/zavo_demo --record --out demo-out "$@"
