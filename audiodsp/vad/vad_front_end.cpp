/*
 * Resamples a 20 ms block to 16000 Hz where needed, interpolates it to 12800 Hz, then high-passes
 * and pre-emphasises the frame in place. The stages keep their last values in the object, so the
 * blocks of one stream must pass in order through one object. Each of the three IIR conversions
 * has a state of its own.
 */
#include "audiodsp/vad/vad_front_end.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace audiodsp {
namespace {

using F = EIirFraming;

// To 16000 Hz. 44100 Hz holds each sample for four filter steps instead of inserting zeros.
const IirStage kFrom48k{&kIirFilterB, 1, 3, 0.0024f, F::Plain, false};
const IirStage kFrom8k{&kIirFilterA, 2, 1, 0.1194f, F::Plain, false};
// 882 samples times 4/11 come to 320.7, not to a whole block of 320 as 960 / 3 and 160 x 2 do.
const IirStage kFrom44k{&kIirFilterC, 4, 11, 0.0044f, F::Drop441, true};

// Windowed sinc of the 5/4 interpolation at quarter-sample steps (zero at every fifth entry).
const float kInterpolation[61] = {
    0.99998f,   0.93487f,   0.75487f,   0.501632f,  0.231474f,  0.f,        -0.152337f, -0.209502f, -0.181536f,
    -0.09863f,  0.f,        0.078607f,  0.114831f,  0.104252f,  0.05876f,   0.f,        -0.049374f, -0.073516f,
    -0.067781f, -0.038681f, 0.f,        0.033082f,  0.04955f,   0.045881f,  0.026258f,  0.f,        -0.022499f,
    -0.033672f, -0.031122f, -0.017761f, 0.f,        0.015088f,  0.022452f,  0.020614f,  0.011674f,  0.f,
    -0.009736f, -0.014331f, -0.012999f, -0.007264f, 0.f,        0.005872f,  0.008488f,  0.007546f,  0.004123f,
    0.f,        -0.003163f, -0.004431f, -0.003804f, -0.001997f, 0.f,        0.001388f,  0.001829f,  0.001459f,
    0.000702f,  0.f,        -0.000383f, -0.000424f, -0.000267f, -0.000091f, 0.f,
};

inline void FlushTiny(float& fValue)
{
    // The memory of a recursive filter decays towards zero without quite getting there; clearing
    // tiny values keeps slow denormal arithmetic out of the next frame.
    if (std::fabs(fValue) <= 1e-10f) fValue = 0.f;
}

} // namespace

CVadFrontEnd::CVadFrontEnd() : m_from48k(kIirFilterB), m_from8k(kIirFilterA), m_from44k(kIirFilterC) {}

void CVadFrontEnd::Run(const float* pBlock, int nRate, float* pFrame)
{
    float af16k[k16kLen];
    const float* p16k = af16k;
    switch (nRate) {
    case 48000: RunIirStage(kFrom48k, m_from48k, pBlock, 1, 960, af16k, 1); break;
    case 8000: RunIirStage(kFrom8k, m_from8k, pBlock, 1, 160, af16k, 1); break;
    case 44100: RunIirStage(kFrom44k, m_from44k, pBlock, 1, 882, af16k, 1); break;
    // The block is used without a copy. Any other rate lands here too and is read as 320 samples.
    default: p16k = pBlock; break; // 16000 Hz
    }
    Interpolate54(p16k, pFrame);
    HighPass(pFrame);
    PreEmphasis(pFrame);
}

// 16000 -> 12800 Hz: output n lies 1.25 n input samples after the centre of the history.
void CVadFrontEnd::Interpolate54(const float* p16k, float* pFrame)
{
    float afBuf[kHistoryLen + k16kLen];
    std::memcpy(afBuf, m_afHistory, sizeof(m_afHistory));
    std::memcpy(afBuf + kHistoryLen, p16k, k16kLen * sizeof(float));
    const float* x = afBuf + kHistoryLen / 2;
    for (int n = 0; n < kVadFrameLen; ++n) {
        // Output 3 lies at 3.75: c = 3 and f = 3, so x[3] is weighted at three quarter steps and
        // x[4] at one. The last output reads up to x[333], which is still inside the 350-sample
        // buffer.
        const int c = (5 * n) / 4;
        const int f = (5 * n) % 4; // quarter-sample fraction 0 ... 3
        float fSum = 0.f;
        for (int j = 0; j < 15; ++j)
            fSum += x[c - j] * kInterpolation[f + 4 * j] + x[c + 1 + j] * kInterpolation[4 - f + 4 * j];
        // The kernel weights at f = 0 add up to 1.25; the factor 0.8 brings the gain back to 1.
        pFrame[n] = 0.8f * fSum;
    }
    std::memcpy(m_afHistory, afBuf + k16kLen, sizeof(m_afHistory));
}

void CVadFrontEnd::HighPass(float* pFrame)
{
    for (int i = 0; i < kVadFrameLen; ++i) {
        const float fX = pFrame[i];
        const float fY = 1.9788818359375f * m_afHpOut[0] - 0.9791259765625f * m_afHpOut[1] + 0.989501953125f * fX -
                         1.97900390625f * m_afHpIn[0] + 0.989501953125f * m_afHpIn[1];
        m_afHpOut[1] = m_afHpOut[0];
        m_afHpOut[0] = fY;
        m_afHpIn[1] = m_afHpIn[0];
        m_afHpIn[0] = fX;
        pFrame[i] = fY;
    }
    for (float* pMem : {&m_afHpOut[0], &m_afHpOut[1], &m_afHpIn[0], &m_afHpIn[1]}) FlushTiny(*pMem);
}

void CVadFrontEnd::PreEmphasis(float* pFrame)
{
    // Saved before the loop overwrites it. The loop runs backwards so that pFrame[i - 1] is still
    // the unfiltered sample when it is subtracted.
    const float fLast = pFrame[kVadFrameLen - 1];
    for (int i = kVadFrameLen - 1; i > 0; --i) pFrame[i] -= 0.68f * pFrame[i - 1];
    pFrame[0] -= 0.68f * m_fPreEmphasis;
    m_fPreEmphasis = fLast;
}

} // namespace audiodsp
