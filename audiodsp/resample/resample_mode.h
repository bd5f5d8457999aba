// The twelve conversions of the resampler: each is one or two IIR stages.
#pragma once

#include <cstdint>

#include "audiodsp/base/iir_stage.h"

namespace audiodsp {

struct ResampleMode {
    int nSrcRate;
    int nDstRate;
    const IirStage* apStages[2]; // the second is null for one-stage modes
    int anMultiple[2];           // input length rule per channel count (mono, stereo), all samples
    int anMaxInput[2];
    int nOutNum; // output samples = input samples * nOutNum / nOutDen
    int nOutDen;
};

// The mode of a rate pair, or null when the pair is not supported.
const ResampleMode* FindResampleMode(int nSrcRate, int nDstRate);

// Largest output of a first stage in a two-stage mode, per channel.
constexpr int kMaxBetweenSamples = 1600;

// The converter of one channel: its stage states and the buffer between two stages.
class CResampleChannel {
public:
    explicit CResampleChannel(const ResampleMode& mode);

    // Converts nIn samples read from pIn at nStride into pOut at nStride; returns the samples written.
    int Run(const int16_t* pIn, int nIn, int16_t* pOut, int nStride);

private:
    const ResampleMode& m_mode;
    IirStageState m_aStage[2];
    int16_t m_aBetween[kMaxBetweenSamples] = {};
};

} // namespace audiodsp
