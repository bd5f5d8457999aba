// What the encoder and decoder tables share: their size and the byte counts of a row's PCM frame.
#pragma once

#include <algorithm>
#include <cstdint>

constexpr int kCodecTableRows = 35;

// Bytes of one frame of 16-bit PCM: bits / 8 × (duration / 10000 ms) × channels × rate / 1000, in 64 bits and
// saturated, so that no format from outside can overflow it.
int32_t PcmFrameBytes(int32_t nSampleRate, int32_t nChannels, int32_t nBits, int32_t nDuration);

// The largest PCM frame, and the largest encoded frame (the rows' RowMaxFrameBytes), over the rows of an encoder
// or a decoder table.
template <class TRow>
int32_t LargestPcmFrame(const TRow* pTable)
{
    int32_t nBytes = 0;
    for (int i = 0; i < kCodecTableRows; ++i) {
        const TRow& row = pTable[i];
        nBytes = std::max(nBytes, PcmFrameBytes(row.sampleRate, row.channels, row.bits, row.duration));
    }
    return nBytes;
}

template <class TRow>
int32_t LargestCodedFrame(const TRow* pTable)
{
    int32_t nBytes = 0;
    for (int i = 0; i < kCodecTableRows; ++i) nBytes = std::max(nBytes, RowMaxFrameBytes(pTable[i]));
    return nBytes;
}
