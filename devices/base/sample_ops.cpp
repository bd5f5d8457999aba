#include "devices/base/sample_ops.h"

#include <cstring>

void ScaleSamples(int16_t* pSamples, int32_t nSamples, float fGain)
{
    if (pSamples == nullptr || nSamples <= 0) return;
    // A NaN gain gives silence, as ScaleSample does per sample; the loop below then needs no NaN test.
    if (fGain != fGain) {
        std::memset(pSamples, 0, static_cast<size_t>(nSamples) * sizeof(int16_t));
        return;
    }
    // The same clamp and truncation as ScaleSample, written without branches so that it vectorises.
    for (int32_t i = 0; i < nSamples; ++i) {
        float fProduct = static_cast<float>(pSamples[i]) * fGain;
        fProduct = fProduct < 32767.0f ? fProduct : 32767.0f;
        fProduct = fProduct > -32768.0f ? fProduct : -32768.0f;
        pSamples[i] = static_cast<int16_t>(static_cast<int32_t>(fProduct));
    }
}

int32_t PeakMagnitude(const int16_t* pSamples, int32_t nSamples)
{
    if (pSamples == nullptr) return 0;
    int32_t nPeak = 0;
    for (int32_t i = 0; i < nSamples; ++i) {
        const int32_t nSample = pSamples[i];
        const int32_t nMag = nSample < 0 ? -nSample : nSample;
        nPeak = nMag > nPeak ? nMag : nPeak;
    }
    return nPeak;
}
