// Sample arithmetic shared by the capture and render paths: the saturating scale (soft boost, device gain,
// render gain) and the peak magnitude that feeds the level meters.
#pragma once

#include <cstdint>

// sample × gain in single precision, clamped to the 16-bit range, else truncated toward zero. A NaN product
// (a NaN gain) gives 0.
inline int16_t ScaleSample(int16_t nSample, float fGain)
{
    const float fProduct = static_cast<float>(nSample) * fGain;
    if (fProduct >= 32767.0f) return 32767;
    if (fProduct > -32768.0f) return static_cast<int16_t>(fProduct);
    return fProduct == fProduct ? -32768 : 0;
}

// Scales nSamples samples in place.
void ScaleSamples(int16_t* pSamples, int32_t nSamples, float fGain);

// The largest magnitude among nSamples samples (32768 for -32768); 0 for none or a null pointer.
int32_t PeakMagnitude(const int16_t* pSamples, int32_t nSamples);
