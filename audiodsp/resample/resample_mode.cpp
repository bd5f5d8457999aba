#include "audiodsp/resample/resample_mode.h"

#include <cassert>

namespace audiodsp {
namespace {

using F = EResampleFraming;

const ResampleStage kUp2A{&kIirFilterA, 2, 1, 0.1194f, F::Plain};     // 8000 -> 16000
const ResampleStage kDown2A{&kIirFilterA, 1, 2, 0.0597f, F::Plain};   // 16000 -> 8000
const ResampleStage kUp3B{&kIirFilterB, 3, 1, 0.0072f, F::Plain};     // 16000 -> 48000
const ResampleStage kDown3B{&kIirFilterB, 1, 3, 0.0024f, F::Plain};   // 48000 -> 16000
const ResampleStage k16To44C{&kIirFilterC, 11, 4, 0.0121f, F::Carry441};
const ResampleStage k44To8C{&kIirFilterC, 2, 11, 0.0022f, F::Drop441};
const ResampleStage k44To16C{&kIirFilterC, 4, 11, 0.0044f, F::Drop441};
const ResampleStage k44To48D{&kIirFilterD, 12, 11, 0.0132f, F::Drop441};
const ResampleStage k48To44D{&kIirFilterD, 11, 12, 0.0121f, F::Carry441};

// Indexed by mode number.
const ResampleMode kModes[] = {
    {8000, 16000, {&kUp2A, nullptr}, {80, 160}, {800, 1600}, 2, 1},
    {16000, 8000, {&kDown2A, nullptr}, {160, 160}, {1600, 1600}, 1, 2},
    {16000, 44100, {&k16To44C, nullptr}, {160, 320}, {1600, 1600}, 441, 160},
    {8000, 44100, {&kUp2A, &k16To44C}, {80, 160}, {800, 1600}, 441, 80},
    {44100, 8000, {&k44To8C, nullptr}, {441, 882}, {4410, 8820}, 80, 441},
    {44100, 16000, {&k44To16C, nullptr}, {441, 882}, {4410, 8820}, 160, 441},
    {48000, 16000, {&kDown3B, nullptr}, {480, 960}, {4800, 9600}, 1, 3},
    {16000, 48000, {&kUp3B, nullptr}, {160, 320}, {1600, 3200}, 3, 1},
    {44100, 48000, {&k44To48D, nullptr}, {441, 882}, {4410, 8820}, 480, 441},
    {48000, 44100, {&k48To44D, nullptr}, {480, 960}, {4800, 9600}, 441, 480},
    {8000, 48000, {&kUp2A, &kUp3B}, {80, 160}, {800, 1600}, 6, 1},
    {48000, 8000, {&kDown3B, &kDown2A}, {480, 960}, {4800, 9600}, 1, 6},
};

// The last section's output times the gain, clipped and truncated toward zero.
inline int16_t ToSample(float fValue)
{
    if (fValue >= 32767.f) return 32767;
    if (fValue <= -32768.f) return -32768;
    return static_cast<int16_t>(fValue);
}

} // namespace

const ResampleMode* FindResampleMode(int nSrcRate, int nDstRate)
{
    for (const ResampleMode& mode : kModes)
        if (mode.nSrcRate == nSrcRate && mode.nDstRate == nDstRate) return &mode;
    return nullptr;
}

CResampleChannel::CResampleChannel(const ResampleMode& mode)
    : m_mode(mode),
      m_aStage{StageState(*mode.apStages[0]->pFilter),
               StageState(mode.apStages[1] ? *mode.apStages[1]->pFilter : *mode.apStages[0]->pFilter)}
{
}

int CResampleChannel::Run(const int16_t* pIn, int nIn, int16_t* pOut, int nStride)
{
    if (!m_mode.apStages[1]) return RunStage(*m_mode.apStages[0], m_aStage[0], pIn, nStride, nIn, pOut, nStride);
    const int nBetween = RunStage(*m_mode.apStages[0], m_aStage[0], pIn, nStride, nIn, m_aBetween, 1);
    assert(nBetween <= kMaxBetweenSamples);
    return RunStage(*m_mode.apStages[1], m_aStage[1], m_aBetween, 1, nBetween, pOut, nStride);
}

int CResampleChannel::RunStage(const ResampleStage& stage, StageState& state, const int16_t* pIn, int nInStride,
                               int nIn, int16_t* pOut, int nOutStride)
{
    switch (stage.eFraming) {
    case F::Plain: return RunStage<F::Plain>(stage, state, pIn, nInStride, nIn, pOut, nOutStride);
    case F::Drop441: return RunStage<F::Drop441>(stage, state, pIn, nInStride, nIn, pOut, nOutStride);
    case F::Carry441: return RunStage<F::Carry441>(stage, state, pIn, nInStride, nIn, pOut, nOutStride);
    }
    return 0;
}

// Every call holds whole frames and whole decimation periods (the input length rules see to it), so the phase
// counters start at 0 on each call.
template <EResampleFraming Framing>
int CResampleChannel::RunStage(const ResampleStage& stage, StageState& state, const int16_t* pIn, int nInStride,
                               int nIn, int16_t* pOut, int nOutStride)
{
    const int nUp = stage.nUp;
    const int nDown = stage.nDown;
    const float fGain = stage.fGain;
    int nOut = 0;
    int nPhase = 0;    // position in the decimation period
    int nFramePos = 0; // position in the 441-sample framing
    auto keep = [&](float fY) {
        if (nPhase == 0) pOut[nOutStride * nOut++] = ToSample(fY * fGain);
        if (++nPhase == nDown) nPhase = 0;
    };
    for (int i = 0; i < nIn; ++i) {
        const float fX = pIn[nInStride * i];
        for (int k = 0; k < nUp; ++k) {
            const float fY = state.cascade.Run(k == 0 ? fX : 0.f);
            if constexpr (Framing == F::Plain) {
                keep(fY);
            } else if constexpr (Framing == F::Drop441) {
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
    return nOut;
}

} // namespace audiodsp
