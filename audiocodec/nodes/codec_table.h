// What the encoder and decoder tables share: their size and the byte counts of a row's PCM frame.
#pragma once

#include <cstdint>

constexpr int kCodecTableRows = 35;

// Bytes of one frame of 16-bit PCM: bits / 8 × (duration / 10000 ms) × channels × rate / 1000, in 64 bits and
// saturated, so that no format from outside can overflow it.
int32_t PcmFrameBytes(int32_t nSampleRate, int32_t nChannels, int32_t nBits, int32_t nDuration);
