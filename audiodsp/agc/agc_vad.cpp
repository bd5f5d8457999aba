#include "audiodsp/agc/agc_vad.h"

#include <cassert>

#include "audiodsp/agc/agc_math.h"

namespace audiodsp {

namespace {

constexpr int kSteps = 10;
constexpr int32_t kInitMean = 15 << 10;      // 15 dB, Q10
constexpr int32_t kInitVar = 500 << 8;       // Q8
constexpr int32_t kLogRatioLimit = 2048;

// Three first-order all-pass sections y = x[n-1] + a * (x[n] - y[n-1]), a in Q16, on Q10 values. pState[i] is the
// previous input of section i, which is also the previous output of section i - 1; pState[3] is the last output.
int32_t allpass_chain(int32_t nX, const int32_t* pCoef, int32_t* pState)
{
    for (int i = 0; i < 3; ++i) {
        const int32_t nY = pState[i] + int32_t((int64_t(pCoef[i]) * (int64_t(nX) - pState[i + 1])) >> 16);
        pState[i] = nX;
        nX = nY;
    }
    pState[3] = nX;
    return nX;
}

}  // namespace

void agc_downsample_by2(const int16_t* pIn, int nIn, int16_t* pOut, int32_t* pState)
{
    // Polyphase half-band low-pass: the first sample of each pair runs through one all-pass branch, the second
    // through the other, and the output is their mean.
    static const int32_t kFirstBranch[3] = {12199, 37471, 60255};
    static const int32_t kSecondBranch[3] = {3284, 24441, 49528};
    for (int n = 0; n < nIn / 2; ++n) {
        const int32_t nFirst = allpass_chain(int32_t(pIn[2 * n]) * 1024, kFirstBranch, pState);
        const int32_t nSecond = allpass_chain(int32_t(pIn[2 * n + 1]) * 1024, kSecondBranch, pState + 4);
        pOut[n] = agc_sat16((int64_t(nFirst) + nSecond + 1024) >> 11);
    }
}

void agc_vad_init(AgcVad* pVad)
{
    *pVad = AgcVad{};
    pVad->nMeanLongTerm = kInitMean;
    pVad->nVarLongTerm = kInitVar;
    pVad->nMeanShortTerm = kInitMean;
    pVad->nVarShortTerm = kInitVar;
    pVad->nCounter = 3;
}

int32_t agc_vad_process(AgcVad* pVad, const int16_t* pIn, int nCount)
{
    assert(nCount >= 8 * kSteps);
    const bool bPairs = nCount == 160;

    // Energy of the high-passed, down-sampled signal over ten 1 ms steps.
    uint64_t nEnergy = 0;
    for (int nStep = 0; nStep < kSteps; ++nStep) {
        int16_t anStep[8];
        for (int k = 0; k < 8; ++k)
            anStep[k] = bPairs ? int16_t((int32_t(pIn[2 * k]) + pIn[2 * k + 1]) >> 1) : pIn[k];
        pIn += bPairs ? 16 : 8;

        int16_t anDown[4];
        agc_downsample_by2(anStep, 8, anDown, pVad->anDownState);
        for (int k = 0; k < 4; ++k) {
            const int64_t nOut = int64_t(anDown[k]) + pVad->nHpState;
            nEnergy += uint64_t(nOut * nOut) >> 6;
            pVad->nHpState = int32_t(((600 * nOut) >> 10) - anDown[k]);
        }
    }
    const uint32_t nEnergy32 = nEnergy > UINT32_MAX ? UINT32_MAX : uint32_t(nEnergy);
    const int32_t nDb = (15 - agc_clz32(nEnergy32)) * 2048;  // Q10, 3 dB per bit of energy
    const int64_t nDbSq = (int64_t(nDb) * nDb) >> 12;          // Q8

    if (pVad->nCounter < AGC_VAD_MAX_COUNT)
        ++pVad->nCounter;

    pVad->nMeanShortTerm = (15 * pVad->nMeanShortTerm + nDb) / 16;
    pVad->nVarShortTerm = int32_t((15 * int64_t(pVad->nVarShortTerm) + nDbSq) / 16);
    const int64_t nSpreadShort =
        int64_t(pVad->nVarShortTerm) * 4096 - int64_t(pVad->nMeanShortTerm) * pVad->nMeanShortTerm;
    pVad->nStdShortTerm = int32_t(agc_isqrt(uint64_t(nSpreadShort > 0 ? nSpreadShort : 0)));

    const int64_t nWeight = pVad->nCounter;
    pVad->nMeanLongTerm = int32_t((pVad->nMeanLongTerm * nWeight + nDb) / (nWeight + 1));
    pVad->nVarLongTerm = int32_t((pVad->nVarLongTerm * nWeight + nDbSq) / (nWeight + 1));
    const int64_t nSpreadLong =
        int64_t(pVad->nVarLongTerm) * 4096 - int64_t(pVad->nMeanLongTerm) * pVad->nMeanLongTerm;
    pVad->nStdLongTerm = int32_t(agc_isqrt(uint64_t(nSpreadLong > 0 ? nSpreadLong : 0)));

    // Leaky average: 3/16 of the new deviation ratio (Q10), 13/16 of the old log-ratio. A constant signal has no
    // spread at all; a deviation of at least 1 keeps the ratio defined.
    const int64_t nStd = pVad->nStdLongTerm > 0 ? pVad->nStdLongTerm : 1;
    int64_t nRatio = 3 * 4096 * (int64_t(nDb) - pVad->nMeanLongTerm) / nStd;
    nRatio += (int64_t(pVad->nLogRatio) * 13 * 4096) >> 10;
    nRatio >>= 6;
    pVad->nLogRatio = int32_t(nRatio > kLogRatioLimit ? kLogRatioLimit : nRatio < -kLogRatioLimit ? -kLogRatioLimit : nRatio);
    return pVad->nLogRatio;
}

}  // namespace audiodsp
