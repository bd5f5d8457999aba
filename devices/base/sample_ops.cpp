#include "devices/base/sample_ops.h"

void ScaleSamples(int16_t* pSamples, int32_t nSamples, float fGain)
{
    if (pSamples == nullptr) return;
    for (int32_t i = 0; i < nSamples; ++i) pSamples[i] = ScaleSample(pSamples[i], fGain);
}

int32_t PeakMagnitude(const int16_t* pSamples, int32_t nSamples)
{
    if (pSamples == nullptr) return 0;
    int32_t nPeak = 0;
    for (int32_t i = 0; i < nSamples; ++i) {
        const int32_t nMag = pSamples[i] < 0 ? -static_cast<int32_t>(pSamples[i]) : pSamples[i];
        if (nMag > nPeak) nPeak = nMag;
    }
    return nPeak;
}
