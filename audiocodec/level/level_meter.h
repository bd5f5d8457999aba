// The input level of a PCM frame as one byte (0..255), sent along with the encoded frame. The energy threshold
// below which the level is 0 is fixed once per process by the first frame ever measured: the energy of a frame
// of its length at amplitude 400. A frame without a whole sample (no value, or one stereo value) reads 0 and fixes
// nothing.
#pragma once

#include <cstdint>

// nCount is the number of 16-bit values in pSamples, both channels together for stereo; a stereo frame is measured
// as its (left + right) / 2 mix. Returns 0, -2 when nChannels is neither 1 nor 2, or -1 for a null pointer or a
// negative count; *pnLevel is changed only on success.
int MeasureLevel(int nChannels, const int16_t* pSamples, int* pnLevel, int nCount);

// The level of nCount mono samples.
void LevelFromSamples(const int16_t* pSamples, int* pnLevel, int nCount);

// Forgets the threshold, so that the next frame measured fixes it again. For tests only.
void ResetLevelThresholdForTest();
