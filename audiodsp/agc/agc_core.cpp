/*
 * Ties the digital and analog halves into one core, working on an AgcCore the caller owns.
 * agc_init must come first, since the other functions refuse a core without its mark. A
 * configuration sets the analog target, then builds the digital gain table from it. agc_process
 * changes the samples through the digital half and moves the level through the analog half, which
 * reads the queue that agc_add_mic fills.
 */
#include "audiodsp/agc/agc_core.h"

#include <cstring>

namespace audiodsp {

namespace {

// Writes the cause into the core on failure, so callers test the pointer for null first.
bool initialised(AgcCore* pCore)
{
    if (pCore->nInitCheck == AGC_INIT_CHECK)
        return true;
    pCore->nLastError = AGC_ERR_UNINIT;
    return false;
}

}  // namespace

int agc_init(AgcCore* pCore, int32_t nMinLevel, int32_t nMaxLevel, int nMode)
{
    if (pCore == nullptr)
        return -1;
    *pCore = AgcCore{};
    agc_digital_init(&pCore->stDigital, nMode == AGC_MODE_FIXED_DIGITAL);
    // A refused mode returns before the mark is set, so the zeroed core stays uninitialised to
    // later calls.
    if (nMode < AGC_MODE_UNCHANGED || nMode > AGC_MODE_FIXED_DIGITAL)
        return -1;
    pCore->nMode = int16_t(nMode);
    pCore->nSampleRate = AGC_RATE;
    agc_analog_init(&pCore->stAnalog, nMinLevel, nMaxLevel, nMode);
    // agc_analog_init makes the same replacement on its own copies; here it lets the range check
    // below judge the range in use.
    if (nMode == AGC_MODE_ADAPTIVE_DIGITAL) {
        nMinLevel = 0;
        nMaxLevel = 255;
    }

    // The mark must precede agc_set_config, which refuses an unmarked core.
    pCore->nInitCheck = AGC_INIT_CHECK;
    const AgcConfig stDefault{3, 9, 1};
    if (agc_set_config(pCore, stDefault) != 0) {
        pCore->nLastError = AGC_ERR_CONFIG;
        return -1;
    }
    // Has to follow the configuration, which fills in nTargetEnergy; the slow average then starts
    // on target, between the limits.
    pCore->stAnalog.nSlowLpEnergy = pCore->stAnalog.nTargetEnergy;
    pCore->nLowLevel = 0;

    // The mask also refuses a negative maximum, whose top bits are set.
    const bool bRangeOk = nMinLevel < nMaxLevel && (uint32_t(nMaxLevel) & 0xFC000000u) == 0;
    return bRangeOk ? 0 : -1;
}

int agc_set_config(AgcCore* pCore, const AgcConfig& stConfig)
{
    if (pCore == nullptr)
        return -1;
    if (!initialised(pCore))
        return -1;
    const bool bFixed = pCore->nMode == AGC_MODE_FIXED_DIGITAL;
    // With the default 3 and 9, fixed digital mode uses 12 and the other modes 9.
    const int nCompGain = stConfig.nCompressionGainDb + (bFixed ? stConfig.nTargetLevelDbfs : 0);
    // Checked before any field changes, so a refused configuration leaves the previous one in use.
    if (stConfig.bLimiterEnable > 1 || stConfig.nTargetLevelDbfs < 0 || stConfig.nTargetLevelDbfs > 31 ||
        nCompGain < 0 || nCompGain > AGC_MAX_COMPRESSION_GAIN) {
        pCore->nLastError = AGC_ERR_BAD_PARAM;
        return -1;
    }
    pCore->bLimiter = stConfig.bLimiterEnable;
    pCore->nTargetLevel = stConfig.nTargetLevelDbfs;
    pCore->nCompressionGain = int16_t(nCompGain);

    agc_analog_set_targets(&pCore->stAnalog, nCompGain, bFixed);
    if (agc_gain_table(pCore->stDigital.anGainTable, nCompGain, pCore->nTargetLevel, pCore->bLimiter != 0,
                       pCore->stAnalog.nAnalogTarget) != 0)
        return -1;
    // Kept as given, without the added target, so setting a configuration read back does not add
    // it twice.
    pCore->stUsedConfig = stConfig;
    return 0;
}

int agc_get_config(AgcCore* pCore, AgcConfig* pConfig)
{
    if (pCore == nullptr)
        return -1;
    if (pConfig == nullptr) {
        pCore->nLastError = AGC_ERR_NULL_OUTPUT;
        return -1;
    }
    if (!initialised(pCore))
        return -1;
    *pConfig = pCore->stUsedConfig;
    return 0;
}

int agc_process(AgcCore* pCore, const int16_t* pIn, int16_t* pOut, int32_t nInLevel, int32_t* pnOutLevel,
                bool bEcho, bool* pbSaturation)
{
    if (pCore == nullptr)
        return -1;
    if (!initialised(pCore))
        return -1;
    if (pCore->nSampleRate != AGC_RATE || pIn == nullptr || pOut == nullptr || pnOutLevel == nullptr ||
        pbSaturation == nullptr)
        return -1;
    *pnOutLevel = nInLevel;
    *pbSaturation = false;
    if (pIn != pOut)
        std::memmove(pOut, pIn, AGC_BLOCK_LEN * sizeof(int16_t));

    const bool bFixed = pCore->nMode == AGC_MODE_FIXED_DIGITAL;
    // Modes 0 and 1 take the analog step, mode 2 only while nLowLevel is 0, mode 3 not at all.
    const bool bAnalog = pCore->nMode < AGC_MODE_FIXED_DIGITAL &&
                         (pCore->nLowLevel == 0 || pCore->nMode != AGC_MODE_ADAPTIVE_DIGITAL);
    int32_t nLevel = nInLevel;
    for (int nHalf = 0; nHalf < 2; ++nHalf) {
        agc_digital_process(&pCore->stDigital, pOut + nHalf * AGC_FRAME_LEN, bFixed, pCore->nLowLevel != 0);
        if (bAnalog) {
            bool bSat = false;
            // The second half starts from the level the first one suggested. A refused level ends
            // the block here, with the digital gain already applied to this half.
            if (agc_analog_process(&pCore->stAnalog, pCore->nMode, nLevel, bEcho, &nLevel, &bSat) != 0)
                return -1;
            *pnOutLevel = nLevel;
            if (bSat)
                *pbSaturation = true;
        }
        agc_analog_shift_queue(&pCore->stAnalog);
    }
    return 0;
}

int agc_add_mic(AgcCore* pCore, int16_t* pBuf, int nCount)
{
    if (pCore == nullptr)
        return -1;
    if (!initialised(pCore))
        return -1;
    return agc_analog_add_mic(&pCore->stAnalog, pBuf, nCount);
}

int agc_add_farend(AgcCore* pCore, const int16_t* pIn, int nCount)
{
    if (pCore == nullptr)
        return -1;
    if (!initialised(pCore) || pIn == nullptr)
        return -1;
    int nPiece;
    switch (pCore->nSampleRate) {
    case 8000:
        if (nCount != 80 && nCount != 160)
            return -1;
        nPiece = 80;
        break;
    case 16000:
    case 32000:
        if (nCount != 160 && nCount != 320)
            return -1;
        nPiece = 160;
        break;
    default:
        return -1;
    }
    // At 8000 Hz, 160 samples reach the detector as two calls of 80.
    for (int nOff = 0; nOff < nCount; nOff += nPiece)
        agc_digital_add_farend(&pCore->stDigital, pIn + nOff, nPiece);
    return 0;
}

}  // namespace audiodsp
