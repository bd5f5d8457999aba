/*
 * Describes each supported rate pair as one or two filter stages with its block-length rules, and
 * runs those stages for one channel. FindResampleMode picks the table entry, and a
 * CResampleChannel built from it keeps the filter states between blocks.
 */
#include "audiodsp/resample/resample_mode.h"

#include <cassert>

namespace audiodsp {
namespace {

using F = EIirFraming;

// Inserted zeros lower the level by the factor nUp, so the gain grows with it: 0.1194 is 2 x
// 0.0597, 0.0072 is 3 x 0.0024, and the kIirFilterC and kIirFilterD stages use nUp x 0.0011.
const IirStage kUp2A{&kIirFilterA, 2, 1, 0.1194f, F::Plain, false};   // 8000 -> 16000
const IirStage kDown2A{&kIirFilterA, 1, 2, 0.0597f, F::Plain, false}; // 16000 -> 8000
const IirStage kUp3B{&kIirFilterB, 3, 1, 0.0072f, F::Plain, false};   // 16000 -> 48000
const IirStage kDown3B{&kIirFilterB, 1, 3, 0.0024f, F::Plain, false}; // 48000 -> 16000
// The framing makes the ratios exact. Here 160 samples become 1760 filtered ones, four frames of
// 440 carried to 441 make 1764, and every fourth gives 441. In k44To8C 441 samples become 882,
// dropping two leaves 880, and every eleventh gives 80.
const IirStage k16To44C{&kIirFilterC, 11, 4, 0.0121f, F::Carry441, false};
const IirStage k44To8C{&kIirFilterC, 2, 11, 0.0022f, F::Drop441, false};
const IirStage k44To16C{&kIirFilterC, 4, 11, 0.0044f, F::Drop441, false};
const IirStage k44To48D{&kIirFilterD, 12, 11, 0.0132f, F::Drop441, false};
const IirStage k48To44D{&kIirFilterD, 11, 12, 0.0121f, F::Carry441, false};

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

} // namespace

const ResampleMode* FindResampleMode(int nSrcRate, int nDstRate)
{
    for (const ResampleMode& mode : kModes)
        if (mode.nSrcRate == nSrcRate && mode.nDstRate == nDstRate) return &mode;
    return nullptr;
}

// A one-stage mode builds its second state from the first stage's filter only because the state
// needs some filter; Run does not use it. The mode is held by reference and must outlive the
// channel.
CResampleChannel::CResampleChannel(const ResampleMode& mode)
    : m_mode(mode),
      m_aStage{IirStageState(*mode.apStages[0]->pFilter),
               IirStageState(*(mode.apStages[1] ? mode.apStages[1] : mode.apStages[0])->pFilter)}
{
}

int CResampleChannel::Run(const int16_t* pIn, int nIn, int16_t* pOut, int nStride)
{
    const IirStage* const* apStages = m_mode.apStages;
    if (!apStages[1]) return RunIirStage(*apStages[0], m_aStage[0], pIn, nStride, nIn, pOut, nStride);
    // Two stages: the first converts to 16 bits in the buffer between them.
    const int nBetween = RunIirStage(*apStages[0], m_aStage[0], pIn, nStride, nIn, m_aBetween, 1);
    // The input limits checked in CResample::Build ensure this: 800 samples doubled, or 4800
    // divided by 3, give 1600.
    assert(nBetween <= kMaxBetweenSamples);
    return RunIirStage(*apStages[1], m_aStage[1], m_aBetween, 1, nBetween, pOut, nStride);
}

} // namespace audiodsp
