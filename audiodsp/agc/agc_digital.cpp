#include "audiodsp/agc/agc_digital.h"

#include <algorithm>
#include <cstdlib>

#include "audiodsp/agc/agc_math.h"

namespace audiodsp {

namespace {

constexpr int64_t kFullScale = 32767;

// Index of a level in the gain table: its leading zero bits, 31 for a zero level.
int level_index(uint32_t nLevel)
{
    return nLevel == 0 ? 31 : agc_clz32(nLevel);
}

// The gain for a level: the table entry of its index, moved toward the next louder entry by the 12 bits that
// follow the leading one.
int32_t gain_for_level(const int32_t* pTable, uint32_t nLevel)
{
    const int nIndex = level_index(nLevel);
    if (nIndex == 0)
        return pTable[0];
    const int64_t nFrac = nLevel == 0 ? 0 : ((uint64_t(nLevel) << nIndex) & 0x7FFFFFFF) >> 19;
    return int32_t(pTable[nIndex] + (((int64_t(pTable[nIndex - 1]) - pTable[nIndex]) * nFrac) >> 12));
}

// Level on a falling log2 scale in steps of 1/512 bit: leading zeros * 512 minus the 9 bits after the leading one.
// Louder is smaller.
int32_t log_scale(uint32_t nLevel)
{
    const int nIndex = level_index(nLevel);
    const int32_t nMantissa = nLevel == 0 ? 0 : int32_t(((uint64_t(nLevel) << nIndex) & 0x7FFFFFFF) >> 22);
    return nIndex * 512 - nMantissa;
}

// Slow-capacitor decay per subframe (Q16 factor, 0 or negative) from the near-end detector.
int32_t decay_of(const AgcDigital* pDig, int32_t nLogRatio, bool bFixed, bool bLowLevel)
{
    int32_t nDecay;
    if (nLogRatio > 1024)
        nDecay = -65;
    else if (nLogRatio < 0)
        nDecay = 0;
    else
        nDecay = (-nLogRatio * 65) >> 10;
    if (!bFixed) {
        // Only a signal with a clear long-term spread (speech) lets the slow capacitor decay.
        const int32_t nStd = pDig->stVadNear.nStdLongTerm;
        if (nStd < 4000)
            nDecay = 0;
        else if (nStd < 8096)
            nDecay = ((nStd - 4000) * nDecay) >> 12;
        if (bLowLevel)
            nDecay = 0;
    }
    return nDecay;
}

}  // namespace

void agc_digital_init(AgcDigital* pDig, bool bFixed)
{
    pDig->nCapSlow = bFixed ? 0 : (1 << 27);
    pDig->nCapFast = 0;
    pDig->nGain = 65536;
    pDig->nGateMem = 0;
    agc_vad_init(&pDig->stVadNear);
    agc_vad_init(&pDig->stVadFar);
}

void agc_digital_add_farend(AgcDigital* pDig, const int16_t* pIn, int nCount)
{
    agc_vad_process(&pDig->stVadFar, pIn, nCount);
}

void agc_digital_process(AgcDigital* pDig, int16_t* pBuf, bool bFixed, bool bLowLevel)
{
    const int32_t* pTable = pDig->anGainTable;

    int32_t nLogRatio = agc_vad_process(&pDig->stVadNear, pBuf, AGC_FRAME_LEN);
    if (pDig->stVadFar.nCounter > 10)
        nLogRatio = (3 * nLogRatio - pDig->stVadFar.nLogRatio) / 4;
    const int32_t nDecay = decay_of(pDig, nLogRatio, bFixed, bLowLevel);

    // Peak per subframe; the envelope is its square.
    int32_t anPeak[AGC_SUBFRAMES];
    for (int k = 0; k < AGC_SUBFRAMES; ++k) {
        int32_t nPeak = 0;
        for (int n = 0; n < AGC_SUBFRAME_LEN; ++n)
            nPeak = std::max(nPeak, std::abs(int32_t(pBuf[k * AGC_SUBFRAME_LEN + n])));
        anPeak[k] = nPeak;
    }

    // Envelope capacitors and the table gain at each subframe's end; anGains[0] carries on from the last frame.
    int32_t anGains[AGC_SUBFRAMES + 1];
    anGains[0] = pDig->nGain;
    uint32_t nLevel = 0;
    for (int k = 0; k < AGC_SUBFRAMES; ++k) {
        const int32_t nEnv = anPeak[k] * anPeak[k];
        pDig->nCapFast -= int32_t((int64_t(pDig->nCapFast) * 1000) >> 16);
        if (pDig->nCapFast < nEnv)
            pDig->nCapFast = nEnv;
        if (nEnv > pDig->nCapSlow)
            pDig->nCapSlow += int32_t((int64_t(nEnv - pDig->nCapSlow) * 500) >> 16);
        else
            pDig->nCapSlow += int32_t((int64_t(pDig->nCapSlow) * nDecay) >> 16);
        nLevel = uint32_t(std::max(pDig->nCapFast, pDig->nCapSlow));
        anGains[k + 1] = gain_for_level(pTable, nLevel);
    }

    // Gate: with the fast envelope well below the level and little short-term spread (a pause), the gains are
    // pulled toward the full-scale gain.
    int32_t nGate = 1000 + log_scale(uint32_t(pDig->nCapFast)) - log_scale(nLevel) - pDig->stVadNear.nStdShortTerm;
    if (nGate < 0) {
        pDig->nGateMem = 0;
    } else {
        nGate = (nGate + 7 * pDig->nGateMem) / 8;
        pDig->nGateMem = nGate;
    }
    if (nGate > 0) {
        const int64_t nAdj = nGate < 2500 ? (2500 - nGate) / 32 : 0;
        for (int k = 1; k <= AGC_SUBFRAMES; ++k)
            anGains[k] = int32_t(pTable[0] + (((int64_t(anGains[k]) - pTable[0]) * (178 + nAdj)) >> 8));
    }

    // Limiter: the subframe's peak times its end gain stays within full scale, in steps of -0.1 dB.
    for (int k = 0; k < AGC_SUBFRAMES; ++k) {
        while (int64_t(anPeak[k]) * anGains[k + 1] > (kFullScale << 16))
            anGains[k + 1] = int32_t((int64_t(anGains[k + 1]) * 253) >> 8);
    }

    // A decrease takes effect one subframe early, so each subframe ends no higher than its limit allows.
    for (int k = 1; k < AGC_SUBFRAMES; ++k)
        anGains[k] = std::min(anGains[k], anGains[k + 1]);
    pDig->nGain = anGains[AGC_SUBFRAMES];

    // Ramp the gain linearly across each subframe between its two (capped) end gains; Q20 accumulator.
    for (int k = 0; k < AGC_SUBFRAMES; ++k) {
        const int64_t nStart = std::min(anGains[k], AGC_MAX_APPLIED_GAIN);
        const int64_t nEnd = std::min(anGains[k + 1], AGC_MAX_APPLIED_GAIN);
        int64_t nGainQ20 = nStart * 16;
        const int64_t nStep = (nEnd - nStart) * 16 / AGC_SUBFRAME_LEN;
        int16_t* pSub = pBuf + k * AGC_SUBFRAME_LEN;
        for (int n = 0; n < AGC_SUBFRAME_LEN; ++n) {
            pSub[n] = agc_sat16((int64_t(pSub[n]) * (nGainQ20 >> 4)) >> 16);
            nGainQ20 += nStep;
        }
    }
}

}  // namespace audiodsp
