/*
 * Finds a sample rate's index by a linear search of the table; 44100 gives 4.
 */
#include "platform/aacplus/aac_rates.h"

const int kAacSampleRates[kAacRateCount] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                            16000, 12000, 11025, 8000,  0,     0,     0,     0};

int AacRateIndex(int nSampleRate)
{
    // Without this test a rate of 0 would match the empty entry 12.
    if (nSampleRate <= 0) return -1;
    for (int i = 0; i < kAacRateCount; ++i)
        if (kAacSampleRates[i] == nSampleRate) return i;
    return -1;
}
