#include "audiodsp/agc/agc_gain_table.h"

#include <algorithm>
#include <cassert>

#include "audiodsp/agc/agc_tables.h"

namespace audiodsp {

namespace {

constexpr int kCompRatio = 3;
constexpr int64_t kLog10Of2Q14 = 49321;  // 10 * log10(2) = 3.0103 dB per bit of level, Q14
constexpr int64_t kLog2OfEQ14 = 23637;   // log2(e), Q14
constexpr int64_t kLog2Of10Q14 = 54426;  // log2(10), Q14

// log2(1 + e^x) for x in Q14, from the generator table with linear interpolation; Q14. For x < 0 the relation
// log2(1 + e^-a) = log2(1 + e^a) - a * log2(e) keeps the lookup on |x|.
int64_t log_approx(int64_t nX)
{
    const int64_t nAbs = nX < 0 ? -nX : nX;
    const int64_t nIndex = nAbs >> 14;
    const int64_t nFrac = nAbs & 0x3FFF;
    assert(nIndex + 1 < AGC_GENERATOR_SIZE);
    const int64_t nLow = AGC_GENERATOR_TABLE[nIndex];
    const int64_t nHigh = AGC_GENERATOR_TABLE[nIndex + 1];
    int64_t nLogQ22 = (nLow << 14) + (nHigh - nLow) * nFrac;
    if (nX < 0) {
        nLogQ22 -= (nAbs * kLog2OfEQ14) >> 6;
        if (nLogQ22 < 0)
            nLogQ22 = 0;
    }
    return nLogQ22 >> 8;
}

int64_t div_round(int64_t nNum, int64_t nDen)
{
    return nNum >= 0 ? (nNum + nDen / 2) / nDen : -((-nNum + nDen / 2) / nDen);
}

}  // namespace

int32_t agc_db20_to_gain(int32_t nLog10Q14)
{
    // log2 of the Q16 gain, Q14.
    const int64_t nLog2 = ((int64_t(nLog10Q14) * kLog2Of10Q14 + 8192) >> 14) + (16 << 14);
    if (nLog2 <= 0)
        return 0;
    const int64_t nInt = nLog2 >> 14;
    const int64_t nFrac = nLog2 & 0x3FFF;
    if (nInt >= 31)
        return INT32_MAX;
    // 2^f - 1 in Q14 by two straight pieces meeting at f = 1/2.
    const int64_t nFracTerm = nFrac < 8192 ? (nFrac * 6433) >> 13 : 16384 - (((16384 - nFrac) * 9951) >> 13);
    const int64_t nGain = (int64_t(1) << nInt) + (nInt >= 14 ? nFracTerm << (nInt - 14) : nFracTerm >> (14 - nInt));
    return int32_t(std::min<int64_t>(nGain, INT32_MAX));
}

int agc_gain_table(int32_t* pTable, int nCompGain, int nTarget, bool bLimiter, int nAnalogTarget)
{
    if (nCompGain < 0 || nCompGain > AGC_MAX_COMPRESSION_GAIN)
        return -1;
    const int64_t nDiff = (2 * nCompGain + 1) / kCompRatio;
    const int64_t nMaxGain = std::max(nAnalogTarget - nTarget + (2 * (nCompGain - nAnalogTarget) + 1) / kCompRatio,
                                      nAnalogTarget - nTarget);
    const int nLimiterIndex = 2 + (nAnalogTarget * 8192) / 24660;
    const int64_t nConstMaxGain = AGC_GENERATOR_TABLE[nDiff];  // Q8
    const int64_t nDen = 20 * nConstMaxGain;                    // Q8

    for (int i = 0; i < AGC_GAIN_TABLE_SIZE; ++i) {
        int64_t nLog10Q14;
        if (bLimiter && i < nLimiterIndex) {
            // Loud inputs are brought to the target level itself: index 1 is full scale, each index 3 dB below.
            nLog10Q14 = ((i - 1) * kLog10Of2Q14 - nTarget * 16384 + 10) / 20;
        } else {
            // Compressor with ratio 3 around the knee at nDiff dB.
            const int64_t nInLevel = nDiff * 16384 - (2 * (i - 1) * kLog10Of2Q14 + 1) / kCompRatio;  // Q14
            const int64_t nNum = nMaxGain * nConstMaxGain * 64 - log_approx(nInLevel) * nDiff;  // Q14
            nLog10Q14 = div_round(nNum * 256, nDen);
        }
        pTable[i] = agc_db20_to_gain(int32_t(nLog10Q14));
    }
    return 0;
}

}  // namespace audiodsp
