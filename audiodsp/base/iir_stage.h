// One rate-conversion stage over a cascade of IIR sections: raise the rate by nUp (zeros inserted, or each sample
// held), low-pass, then keep every nDown-th sample, optionally with the 441-sample framing that turns multiples of
// 40 into multiples of 441. Shared by the resampler (16-bit output) and the detector's front end (float output).
#pragma once

#include <cstdint>

#include "audiodsp/base/iir_section.h"

namespace audiodsp {

enum class EIirFraming {
    Plain,    // keep every nDown-th filtered sample
    Drop441,  // of each 441 filtered samples drop the last, then keep every nDown-th
    Carry441, // per 440 filtered samples a 441-sample frame led by the previous frame's last sample, then every
              // nDown-th sample of the frames (the leading sample is carried across calls)
};

struct IirStage {
    const IirFilter* pFilter;
    int nUp;
    int nDown;
    float fGain;
    EIirFraming eFraming;
    bool bHold; // raise the rate by repeating each sample instead of inserting zeros
};

struct IirStageState {
    explicit IirStageState(const IirFilter& filter) : cascade(filter) {}
    CIirCascade cascade;
    float fCarry = 0.f;
};

// The filtered value times the stage's gain: a float as it is, a 16-bit sample clipped and truncated toward zero.
inline void StoreStageOutput(float fValue, float* pOut) { *pOut = fValue; }
inline void StoreStageOutput(float fValue, int16_t* pOut)
{
    if (fValue >= 32767.f)
        *pOut = 32767;
    else if (fValue <= -32768.f)
        *pOut = -32768;
    else
        *pOut = static_cast<int16_t>(fValue);
}

// Converts nIn samples read from pIn at nInStride into pOut at nOutStride and returns the samples written. Every
// call must hold whole frames and whole decimation periods: the phase counters start at 0 on each call. Each call
// is one block: tiny filter states are flushed to 0 at its end.
template <EIirFraming Framing, class TIn, class TOut>
int RunIirStage(const IirStage& stage, IirStageState& state, const TIn* pIn, int nInStride, int nIn, TOut* pOut,
                int nOutStride)
{
    const int nUp = stage.nUp;
    const int nDown = stage.nDown;
    const float fGain = stage.fGain;
    const bool bHold = stage.bHold;
    int nOut = 0;
    int nPhase = 0;    // position in the decimation period
    int nFramePos = 0; // position in the 441-sample framing
    auto keep = [&](float fY) {
        if (nPhase == 0) StoreStageOutput(fY * fGain, pOut + nOutStride * nOut++);
        if (++nPhase == nDown) nPhase = 0;
    };
    for (int i = 0; i < nIn; ++i) {
        const float fX = static_cast<float>(pIn[nInStride * i]);
        for (int k = 0; k < nUp; ++k) {
            const float fY = state.cascade.Run(k == 0 || bHold ? fX : 0.f);
            if constexpr (Framing == EIirFraming::Plain) {
                keep(fY);
            } else if constexpr (Framing == EIirFraming::Drop441) {
                if (nFramePos < 440) keep(fY);
                if (++nFramePos == 441) nFramePos = 0;
            } else {
                if (nFramePos == 0) keep(state.fCarry);
                keep(fY);
                if (++nFramePos == 440) {
                    nFramePos = 0;
                    state.fCarry = fY;
                }
            }
        }
    }
    state.cascade.FlushTiny();
    CIirCascade::FlushTinyState(state.fCarry);
    return nOut;
}

template <class TIn, class TOut>
int RunIirStage(const IirStage& stage, IirStageState& state, const TIn* pIn, int nInStride, int nIn, TOut* pOut,
                int nOutStride)
{
    switch (stage.eFraming) {
    case EIirFraming::Plain:
        return RunIirStage<EIirFraming::Plain>(stage, state, pIn, nInStride, nIn, pOut, nOutStride);
    case EIirFraming::Drop441:
        return RunIirStage<EIirFraming::Drop441>(stage, state, pIn, nInStride, nIn, pOut, nOutStride);
    case EIirFraming::Carry441:
        return RunIirStage<EIirFraming::Carry441>(stage, state, pIn, nInStride, nIn, pOut, nOutStride);
    }
    return 0;
}

} // namespace audiodsp
