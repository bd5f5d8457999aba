// The sampling frequencies of AAC's frequency index (ISO/IEC 14496-3): indexes 0..11 hold the standard rates,
// 12..15 none.
#pragma once

constexpr int kAacRateCount = 16;
extern const int kAacSampleRates[kAacRateCount];

// The index of a standard rate, -1 for any other rate.
int AacRateIndex(int nSampleRate);
