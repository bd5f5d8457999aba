#include "audiodsp/agc/agc_analog.h"

#include <algorithm>
#include <climits>
#include <iterator>

#include "audiodsp/agc/agc_tables.h"

namespace audiodsp {

namespace {

// Times count 2 per energy and 10 per step.
constexpr int32_t kInnerChange = 520;
constexpr int32_t kOuterChange = 340;
constexpr int32_t kSlowInnerChange = 1000;
constexpr int32_t kSlowOuterChange = 500;
constexpr int32_t kSlowModeAfter = 4000;
constexpr int32_t kSpeechOnset = 250;
constexpr int32_t kMuteGuard = 8000;
constexpr int32_t kZeroAfter = 500;

// Energy limits around a -20 dB target (mean square of 16 samples, summed over 10 and divided by 8).
constexpr int32_t kTargetEnergy = 13420950;
constexpr int32_t kStartUpper = 16895980;
constexpr int32_t kStartLower = 10660640;
constexpr int32_t kUpperPrimary = 21270780;
constexpr int32_t kLowerPrimary = 8468050;
constexpr int32_t kUpperSecondary = 42440780;
constexpr int32_t kLowerSecondary = 4244080;

int32_t clamp32(int64_t nX)
{
    return int32_t(std::clamp<int64_t>(nX, INT32_MIN, INT32_MAX));
}

// nMin + (nSpan * nFactor >> nShift): the level products are kept in 64 bits.
int32_t scale_level(int32_t nMin, int64_t nSpan, int64_t nFactor, int nShift)
{
    return clamp32(nMin + ((nSpan * nFactor) >> nShift));
}

void reset_limits(AgcAnalog* pAna)
{
    pAna->nUpperLimit = pAna->nStartUpper;
    pAna->nLowerLimit = pAna->nStartLower;
}

// Lowers the level after too much energy; bOuter: far above the target.
void lower_level(AgcAnalog* pAna, int32_t nPrev, bool bOuter)
{
    pAna->nSlowLpEnergy = (pAna->nSlowLpEnergy >> 6) * 53;
    const int32_t nLevel = pAna->nMicLevel;
    pAna->nMaxLevel = std::max(clamp32((15 * int64_t(pAna->nMaxLevel) + nLevel) >> 4), pAna->nMaxAnalog);
    pAna->nZeroCtrlMax = nLevel;
    const int32_t nNew = scale_level(pAna->nMinLevel, int64_t(nLevel) - pAna->nMinLevel, bOuter ? 31130 : 31621, 15);
    pAna->nMicLevel = std::min(nNew, clamp32(int64_t(nPrev) - 1));
    if (bOuter) {
        pAna->nSpeechTime = 0;
        pAna->nPeak = 0;
    }
}

// Raises the level after too little energy, along the curve of its position in the range; bOuter: far below.
void raise_level(AgcAnalog* pAna, int32_t nPrev, bool bOuter)
{
    const int64_t nSpan = int64_t(pAna->nMicLevel) - pAna->nMinLevel;
    const int64_t nRange = int64_t(pAna->nMaxInit) - pAna->nMinLevel;
    const int64_t nPos = std::clamp<int64_t>(nRange == 0 ? 16384 : (nSpan * 16384) / nRange, INT16_MIN, INT16_MAX);
    const int nClass = agc_level_class(int32_t(nPos));
    const int64_t nGain = bOuter ? AGC_OFFSET1[nClass] - ((AGC_SLOPE1[nClass] * nPos) >> 13)
                                 : AGC_OFFSET2[nClass] - ((AGC_SLOPE2[nClass] * nPos) >> 13);
    const int32_t nNew = scale_level(pAna->nMinLevel, nSpan, nGain, 14);
    pAna->nMicLevel = std::max(nNew, clamp32(int64_t(nPrev) + (bOuter ? 2 : 1)));
    pAna->nSlowLpEnergy = (pAna->nSlowLpEnergy >> 6) * 67;
}

// Counts the time the energy stays beyond a limit (and clears the opposite count); true, restarting the count,
// once it lasted longer than the change time. bOuter: beyond the secondary limit, judged on the outer time.
bool lasted_beyond_limit(AgcAnalog* pAna, int32_t* pnTime, int32_t* pnOpposite, bool bOuter)
{
    *pnTime += 2;
    *pnOpposite = 0;
    pAna->nSlowModeTime = 0;
    if (*pnTime <= (bOuter ? pAna->nOuterChangeTime : pAna->nInnerChangeTime))
        return false;
    *pnTime = 0;
    return true;
}

// The energy rules for one 16-sample energy. The secondary limits lie beyond the current ones.
void energy_rules(AgcAnalog* pAna, int32_t nEnergy, int32_t nLogRatio, int32_t nPrev)
{
    pAna->nRingSum += (nEnergy - pAna->anEnergyRing[pAna->nRingPos]) >> 3;
    pAna->anEnergyRing[pAna->nRingPos] = nEnergy;
    pAna->nRingPos = (pAna->nRingPos + 1) % 10;
    pAna->nLpEnergy += (nEnergy - pAna->nLpEnergy) >> 6;

    if (nLogRatio <= pAna->nThreshold)
        return;
    if (pAna->nSpeechTime < kSpeechOnset) {
        pAna->nSpeechTime += 2;
        pAna->nPeak = std::max(pAna->nPeak, pAna->nLpEnergy);
    } else if (pAna->nSpeechTime == kSpeechOnset) {
        pAna->nSpeechTime = kSpeechOnset + 2;
        pAna->nSlowLpEnergy = (pAna->nPeak >> 3) * 10;
    }
    pAna->nSlowLpEnergy += (pAna->nRingSum - pAna->nSlowLpEnergy) >> 10;
    const int32_t nE = pAna->nSlowLpEnergy;

    if (nE > pAna->nUpperLimit) {
        const bool bOuter = nE > pAna->nUpperSecondary;
        if (lasted_beyond_limit(pAna, &pAna->nTooHighTime, &pAna->nTooLowTime, bOuter))
            lower_level(pAna, nPrev, bOuter);
    } else if (nE < pAna->nLowerLimit) {
        const bool bOuter = nE < pAna->nLowerSecondary;
        if (lasted_beyond_limit(pAna, &pAna->nTooLowTime, &pAna->nTooHighTime, bOuter))
            raise_level(pAna, nPrev, bOuter);
    } else {
        // Within the limits: after a while, adapt more slowly and accept a wider band.
        if (pAna->nSlowModeTime > kSlowModeAfter) {
            pAna->nInnerChangeTime = kSlowInnerChange;
            pAna->nOuterChangeTime = kSlowOuterChange;
            pAna->nUpperLimit = pAna->nUpperPrimary;
            pAna->nLowerLimit = pAna->nLowerPrimary;
        } else {
            pAna->nSlowModeTime += 2;
        }
        pAna->nTooLowTime = 0;
        pAna->nTooHighTime = 0;
    }
}

// Saturation: a sustained run of envelope values near full scale lowers the level by about 0.9 dB at once.
void saturation_control(AgcAnalog* pAna, int32_t nInLevel, int32_t nPrev, bool* pbSatWarning)
{
    int32_t nSum = pAna->nSatSum;
    for (int i = 0; i < AGC_ENV_PER_FRAME; ++i) {
        const int32_t nV = pAna->aanEnv[0][i] >> 20;
        if (nV > 875)
            nSum += nV;
    }
    const bool bSaturated = nSum > 25000;
    if (bSaturated)
        nSum = 0;
    pAna->nSatSum = (nSum * 32440) >> 15;
    if (!bSaturated)
        return;

    pAna->nSlowLpEnergy = 7 * (pAna->nSlowLpEnergy >> 3);
    pAna->nZeroCtrlMax = pAna->nMicLevel;
    const int32_t nNew = scale_level(pAna->nMinLevel, int64_t(nInLevel) - pAna->nMinLevel, 29591, 15);
    pAna->nMicLevel = std::min(nNew, clamp32(int64_t(nPrev) - 2));
    if (pAna->nMicLevel < pAna->nMinOutput)
        *pbSatWarning = true;
    pAna->nTooHighTime = -100;
    pAna->nSpeechTime = 0;
    pAna->nPeak = 0;
    pAna->nInnerChangeTime = kInnerChange;
    pAna->nOuterChangeTime = kOuterChange;
    pAna->nSlowModeTime = 0;
    pAna->nMuteGuardTime = 0;
    reset_limits(pAna);
}

// Zero control: a long run of near-silent frames (a muted or unplugged microphone) raises a low level once, then
// holds it from rising for a while.
void zero_control(AgcAnalog* pAna)
{
    int64_t nSum = 0;
    for (int i = 0; i < AGC_ENV_PER_FRAME; ++i)
        nSum += pAna->aanEnv[0][i];
    pAna->nZeroTime = nSum < 500 ? pAna->nZeroTime + 10 : 0;
    if (pAna->nMuteGuardTime > 0)
        pAna->nMuteGuardTime -= 10;
    if (pAna->nZeroTime <= kZeroAfter)
        return;
    pAna->nZeroTime = 0;
    if (pAna->nMicLevel < clamp32((int64_t(pAna->nMinLevel) + pAna->nMaxAnalog + 1) >> 1))
        pAna->nMicLevel = std::min(clamp32((int64_t(pAna->nMicLevel) * 1126) >> 10), pAna->nZeroCtrlMax);
    pAna->nSpeechTime = 0;
    pAna->nPeak = 0;
    pAna->nMuteGuardTime = kMuteGuard;
}

void update_threshold(AgcAnalog* pAna)
{
    const int32_t nStd = pAna->stVadMic.nStdLongTerm;
    if (nStd < 2500) {
        pAna->nThreshold = 1500;
    } else {
        const int32_t nTarget = nStd >= 4500 ? 400 : 400 + ((4500 - nStd) >> 1);
        pAna->nThreshold = (31 * pAna->nThreshold + nTarget) >> 5;
    }
}

}  // namespace

void agc_analog_init(AgcAnalog* pAna, int32_t nMinLevel, int32_t nMaxLevel, int nMode)
{
    *pAna = AgcAnalog{};
    if (nMode == 2) {
        nMinLevel = 0;
        nMaxLevel = 255;
    }
    pAna->nMinLevel = nMinLevel;
    pAna->nMaxAnalog = nMaxLevel;
    pAna->nMaxLevel = clamp32(int64_t(nMaxLevel) + ((int64_t(nMaxLevel) - nMinLevel) >> 2));
    pAna->nMaxInit = pAna->nMaxLevel;
    pAna->nZeroCtrlMax = nMaxLevel;
    pAna->nMicLevel = nMode == 2 ? 127 : nMaxLevel;
    pAna->nLastInLevel = pAna->nMicLevel;
    pAna->nRefLevel = 127;
    pAna->nMinOutput = scale_level(nMinLevel, int64_t(pAna->nMaxLevel) - nMinLevel, 10, 8);
    pAna->nInnerChangeTime = kInnerChange;
    pAna->nOuterChangeTime = kOuterChange;
    pAna->nThreshold = 400;
    std::fill(std::begin(pAna->anEnergyRing), std::end(pAna->anEnergyRing), 1000);
    pAna->nRingSum = 1250;
    pAna->nLpEnergy = 16284;
    agc_vad_init(&pAna->stVadMic);
}

void agc_analog_set_targets(AgcAnalog* pAna, int nCompGain, bool bFixed)
{
    pAna->nAnalogTarget = bFixed ? nCompGain : std::max(4, (5 * nCompGain + 5) / 11 + 4);
    pAna->nTargetEnergy = kTargetEnergy;
    pAna->nStartUpper = kStartUpper;
    pAna->nStartLower = kStartLower;
    pAna->nUpperPrimary = kUpperPrimary;
    pAna->nLowerPrimary = kLowerPrimary;
    pAna->nUpperSecondary = kUpperSecondary;
    pAna->nLowerSecondary = kLowerSecondary;
    reset_limits(pAna);
}

int agc_analog_process(AgcAnalog* pAna, int nMode, int32_t nInLevel, bool bEcho, int32_t* pnOutLevel,
                       bool* pbSatWarning)
{
    const int32_t nLow = scale_level(pAna->nMinLevel, int64_t(pAna->nMaxLevel) - pAna->nMinLevel, 51, 9);

    if (nInLevel > pAna->nMaxAnalog || nInLevel < pAna->nMinLevel)
        return -1;
    if (!pAna->nFirstCall) {
        pAna->nFirstCall = 1;
        if (nMode == 1 && nInLevel < nLow)
            nInLevel = nLow;
        pAna->nMicLevel = nInLevel;
    }
    // The device reads back its top while the boost above it is in use.
    if (nInLevel == pAna->nMaxAnalog && pAna->nMicLevel > pAna->nMaxAnalog)
        nInLevel = pAna->nMicLevel;
    // Moved from outside: follow it, but never from a level too low to adapt from.
    if (nInLevel != pAna->nMicLevel) {
        if (nInLevel < pAna->nMinOutput)
            nInLevel = nLow;
        pAna->nMicLevel = nInLevel;
    }
    pAna->nMaxLevel = std::max(pAna->nMaxLevel, nInLevel);
    pAna->nLastInLevel = nInLevel;
    const int32_t nPrev = pAna->nMicLevel;

    saturation_control(pAna, nInLevel, nPrev, pbSatWarning);
    zero_control(pAna);
    update_threshold(pAna);
    const int32_t nLogRatio = pAna->stVadMic.nLogRatio;
    for (int i = 0; i < AGC_ENERGY_PER_FRAME; ++i)
        energy_rules(pAna, pAna->aanEnergy[0][i], nLogRatio, nPrev);

    if (bEcho || (pAna->nMuteGuardTime > 0 && pAna->nMuteGuardTime < kMuteGuard))
        pAna->nMicLevel = std::min(pAna->nMicLevel, nPrev);
    pAna->nMicLevel = std::clamp(pAna->nMicLevel, pAna->nMinOutput, std::max(pAna->nMinOutput, pAna->nMaxLevel));
    *pnOutLevel = std::min(pAna->nMicLevel, pAna->nMaxAnalog);
    return 0;
}

void agc_analog_shift_queue(AgcAnalog* pAna)
{
    if (pAna->nQueued > 1) {
        std::copy(std::begin(pAna->aanEnv[1]), std::end(pAna->aanEnv[1]), pAna->aanEnv[0]);
        std::copy(std::begin(pAna->aanEnergy[1]), std::end(pAna->aanEnergy[1]), pAna->aanEnergy[0]);
    }
    if (pAna->nQueued > 0)
        --pAna->nQueued;
}

int agc_analog_add_mic(AgcAnalog* pAna, int16_t* pBuf, int nCount)
{
    if (pBuf == nullptr || nCount < AGC_MIC_PIECE || nCount % AGC_MIC_PIECE != 0)
        return -1;

    // Above the device's range the rest of the level is given as a digital boost, approached one step per call.
    if (pAna->nMicLevel > pAna->nMaxAnalog) {
        const int64_t nRange = std::max<int64_t>(1, int64_t(pAna->nMaxLevel) - pAna->nMaxAnalog);
        const int64_t nTarget = std::min<int64_t>(
            AGC_ANALOG_GAIN_SIZE - 1, ((int64_t(pAna->nMicLevel) - pAna->nMaxAnalog) * 31) / nRange);
        if (pAna->nGainIndex < nTarget)
            ++pAna->nGainIndex;
        else if (pAna->nGainIndex > nTarget)
            --pAna->nGainIndex;
        const int32_t nGain = AGC_ANALOG_GAIN_TABLE[pAna->nGainIndex];
        for (int n = 0; n < nCount; ++n)
            pBuf[n] = int16_t(std::clamp<int32_t>((pBuf[n] * nGain) >> 12, INT16_MIN, INT16_MAX));
    } else {
        pAna->nGainIndex = 0;
    }

    // Queue the envelope and energies of the block's start; a full queue drops its oldest frame.
    if (pAna->nQueued == 2)
        agc_analog_shift_queue(pAna);
    const int nSlot = pAna->nQueued;
    for (int i = 0; i < AGC_ENV_PER_FRAME; ++i) {
        int32_t nMax = 0;
        for (int n = 0; n < 16; ++n)
            nMax = std::max(nMax, pBuf[16 * i + n] * pBuf[16 * i + n]);
        pAna->aanEnv[nSlot][i] = nMax;
    }
    for (int i = 0; i < AGC_ENERGY_PER_FRAME; ++i) {
        int64_t nSum = 0;
        for (int n = 0; n < 16; ++n)
            nSum += pBuf[16 * i + n] * pBuf[16 * i + n];
        pAna->aanEnergy[nSlot][i] = int32_t(nSum >> 4);
    }
    pAna->nQueued = nSlot + 1;

    for (int nOff = 0; nOff < nCount; nOff += AGC_MIC_PIECE)
        agc_vad_process(&pAna->stVadMic, pBuf + nOff, AGC_MIC_PIECE);
    return 0;
}

}  // namespace audiodsp
