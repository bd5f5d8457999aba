#include "tests/nodes/rec/tone.h"

#include <algorithm>
#include <cmath>

namespace rectest {

std::vector<int16_t> Tone(int nFrames, int nChannels, int nRate, double dFreq, double dAmp)
{
    std::vector<int16_t> samples(static_cast<size_t>(nFrames) * nChannels);
    for (int i = 0; i < nFrames; ++i) {
        const auto nValue = static_cast<int16_t>(std::lround(dAmp * std::sin(2.0 * M_PI * dFreq * i / nRate)));
        for (int c = 0; c < nChannels; ++c) samples[static_cast<size_t>(i) * nChannels + c] = nValue;
    }
    return samples;
}

ToneMatch FindTone(const std::vector<float>& decoded, int nDecodedChannels, const std::vector<int16_t>& reference,
                   int nRefChannels, int nMinLag, int nMaxLag)
{
    ToneMatch best;
    const int nRefFrames = static_cast<int>(reference.size()) / nRefChannels;
    const int nDecFrames = static_cast<int>(decoded.size()) / nDecodedChannels;
    double dRefEnergy = 0.0;
    for (int i = 0; i < nRefFrames; ++i) {
        const double x = reference[static_cast<size_t>(i) * nRefChannels] / 32768.0;
        dRefEnergy += x * x;
    }
    for (int nLag = nMinLag; nLag <= nMaxLag; ++nLag) {
        const int nCount = std::min(nRefFrames, nDecFrames - nLag);
        if (nCount <= 0) break;
        double dCross = 0.0;
        double dDecEnergy = 0.0;
        for (int i = 0; i < nCount; ++i) {
            const double x = reference[static_cast<size_t>(i) * nRefChannels] / 32768.0;
            const double y = decoded[static_cast<size_t>(i + nLag) * nDecodedChannels];
            dCross += x * y;
            dDecEnergy += y * y;
        }
        // Normalised over the whole reference, so that a window that runs off the end counts as missing samples.
        const double dCorr = dDecEnergy > 0.0 ? dCross / std::sqrt(dRefEnergy * dDecEnergy) *
                                                    std::sqrt(static_cast<double>(nCount) / nRefFrames)
                                              : 0.0;
        if (dCorr > best.dCorrelation) {
            best.nLag = nLag;
            best.dCorrelation = dCorr;
            best.dEnergyRatio = dDecEnergy / dRefEnergy;
        }
    }
    return best;
}

double ToneLevel(const std::vector<float>& decoded, int nChannels, int nRate, double dFreq, int nStart, int nFrames)
{
    double dSin = 0.0;
    double dCos = 0.0;
    double dEnergy = 0.0;
    const int nEnd = std::min(nStart + nFrames, static_cast<int>(decoded.size()) / nChannels);
    for (int i = nStart; i < nEnd; ++i) {
        const double y = decoded[static_cast<size_t>(i) * nChannels];
        const double dPhase = 2.0 * M_PI * dFreq * i / nRate;
        dSin += y * std::sin(dPhase);
        dCos += y * std::cos(dPhase);
        dEnergy += y * y;
    }
    const int nCount = nEnd - nStart;
    if (nCount <= 0 || dEnergy <= 0.0) return 0.0;
    // Amplitude of the tone's component against the window's RMS: sqrt(2) * |projection| / sqrt(N * E).
    return std::sqrt(2.0 * (dSin * dSin + dCos * dCos) / (nCount * dEnergy));
}

} // namespace rectest
