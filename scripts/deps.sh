#!/usr/bin/env bash
# Installs the Debian packages that building and testing the engine needs, when any is missing.
set -euo pipefail

packages=(
  cmake pkg-config g++ make
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libopus-dev libspeex-dev libspeexdsp-dev
  libavcodec-dev libavformat-dev libavutil-dev libswresample-dev
  ffmpeg
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
