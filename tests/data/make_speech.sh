#!/usr/bin/env bash
# Regenerates the speech fixtures of the tests (needs espeak-ng and sox from Debian; the files are committed, so
# the tests themselves need neither). Synthetic speech, about three seconds, with pauses between phrases.
set -euo pipefail
cd "$(dirname "$0")"
text="The quick brown fox jumps over the lazy dog. Seven slow swans swam south."
espeak-ng -v en -s 150 -w /tmp/zavo_speech.wav "$text"
for rate in 8000 16000 32000 44100 48000; do
  sox /tmp/zavo_speech.wav -r "$rate" -c 1 -b 16 "speech_${rate}_mono.wav" trim 0 3.5 norm -3
done
rm -f /tmp/zavo_speech.wav
