// Shared pieces of the DSP benchmarks: a voice-like test block and factory-made objects.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "audiodsp/base/dsp_interfaces.h"

namespace dspbench {

// nFrames of a 220 Hz tone with harmonics and a little noise, the same on every channel.
inline std::vector<int16_t> VoiceLikeBlock(int nFrames, int nRate, int nChannels)
{
    std::vector<int16_t> v;
    uint32_t state = 1;
    for (int i = 0; i < nFrames; ++i) {
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / nRate;
        const double d = 6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 660 * t) +
                         1500 * std::sin(2 * M_PI * 1540 * t) + static_cast<int>(state >> 22) - 512;
        for (int c = 0; c < nChannels; ++c) v.push_back(static_cast<int16_t>(d));
    }
    return v;
}

template <class TInterface>
TInterface* Make(int nType)
{
    audiodsp::IDsp* pDsp = nullptr;
    audiodsp::CreateDsp(nType, &pDsp);
    return dynamic_cast<TInterface*>(pDsp);
}

} // namespace dspbench
