// The twelve conversions of the resampler: each is one or two stages of "insert zeros, low-pass, keep every n-th",
// some with the 441-sample framing that turns multiples of 40 into multiples of 441.
#pragma once

#include <cstdint>

#include "audiodsp/base/iir_section.h"

namespace audiodsp {

enum class EResampleFraming {
    Plain,    // keep every nDown-th filtered sample
    Drop441,  // of each 441 filtered samples drop the last, then keep every nDown-th
    Carry441, // per 440 filtered samples a 441-sample frame led by the previous frame's last sample, then every
              // nDown-th sample of the frames (the leading sample is carried across calls)
};

struct ResampleStage {
    const IirFilter* pFilter;
    int nUp; // zeros inserted: nUp - 1 after each input sample
    int nDown;
    float fGain;
    EResampleFraming eFraming;
};

struct ResampleMode {
    int nSrcRate;
    int nDstRate;
    const ResampleStage* apStages[2]; // the second is null for one-stage modes
    int anMultiple[2];                // input length rule per channel count (mono, stereo), all samples
    int anMaxInput[2];
    int nOutNum; // output samples = input samples * nOutNum / nOutDen
    int nOutDen;
};

// The mode of a rate pair, or null when the pair is not supported.
const ResampleMode* FindResampleMode(int nSrcRate, int nDstRate);

// Largest output of a first stage in a two-stage mode, per channel.
constexpr int kMaxBetweenSamples = 1600;

// The converter of one channel: its filter states, the carried frame sample and the buffer between two stages.
class CResampleChannel {
public:
    explicit CResampleChannel(const ResampleMode& mode);

    // Converts nIn samples read from pIn at nStride into pOut at nStride; returns the samples written.
    int Run(const int16_t* pIn, int nIn, int16_t* pOut, int nStride);

private:
    struct StageState {
        explicit StageState(const IirFilter& filter) : cascade(filter) {}
        CIirCascade cascade;
        float fCarry = 0.f;
    };
    template <EResampleFraming F>
    static int RunStage(const ResampleStage& stage, StageState& state, const int16_t* pIn, int nInStride, int nIn,
                        int16_t* pOut, int nOutStride);
    static int RunStage(const ResampleStage& stage, StageState& state, const int16_t* pIn, int nInStride, int nIn,
                        int16_t* pOut, int nOutStride);

    const ResampleMode& m_mode;
    StageState m_aStage[2];
    int16_t m_aBetween[kMaxBetweenSamples] = {};
};

} // namespace audiodsp
