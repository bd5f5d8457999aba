// Analog half of the gain-control core: adapts a microphone volume level from the energy of the captured signal,
// with saturation and silence (zero) control, and reports the level to set.
#pragma once

#include <cstdint>

#include "audiodsp/agc/agc_vad.h"

namespace audiodsp {

constexpr int AGC_ENV_PER_FRAME = 10;     // 16-sample envelope values per queued frame
constexpr int AGC_ENERGY_PER_FRAME = 5;   // 16-sample energies per queued frame
constexpr int AGC_MIC_PIECE = 160;        // the microphone analysis reads blocks in pieces of this many samples

struct AgcAnalog {
    // Level range and limits.
    int32_t nMinLevel;
    int32_t nMaxAnalog;    // highest level the device takes
    int32_t nMaxLevel;     // maximum analog plus a quarter of the range, reached by the extra digital boost
    int32_t nMaxInit;      // maximum level at start
    int32_t nMinOutput;    // lowest level ever suggested
    int32_t nZeroCtrlMax;  // ceiling for the silence raise
    int32_t nMicLevel;
    int32_t nLastInLevel;
    int32_t nRefLevel;
    int32_t nGainIndex;    // step in the analog boost table
    int32_t nAnalogTarget; // dB
    // Energy limits (mean square, 1.25 x over 10 energies).
    int32_t nTargetEnergy;
    int32_t nStartUpper, nStartLower;
    int32_t nUpperPrimary, nLowerPrimary;
    int32_t nUpperSecondary, nLowerSecondary;
    int32_t nUpperLimit, nLowerLimit;
    // Queue of analysed frames: squared-amplitude envelope and mean-square energies.
    int32_t aanEnv[2][AGC_ENV_PER_FRAME];
    int32_t aanEnergy[2][AGC_ENERGY_PER_FRAME];
    int32_t nQueued;
    // Rule state.
    int32_t anEnergyRing[10];
    int32_t nRingPos;
    int32_t nRingSum;  // sum of the ring / 8
    int32_t nLpEnergy;
    int32_t nSlowLpEnergy;
    int32_t nPeak;     // low-pass energy peak during speech onset
    int32_t nThreshold;
    int32_t nSatSum;
    int32_t nTooLowTime, nTooHighTime, nSlowModeTime, nZeroTime;
    int32_t nOuterChangeTime, nInnerChangeTime, nSpeechTime, nMuteGuardTime;
    int32_t nFirstCall;
    AgcVad stVadMic;
};

// nMode 0 .. 3 (the caller has checked it); in mode 2 the range is 0 .. 255 whatever is given.
void agc_analog_init(AgcAnalog* pAna, int32_t nMinLevel, int32_t nMaxLevel, int nMode);

// Analog target and energy limits for a compression gain (dB); in fixed digital mode the target is the gain.
void agc_analog_set_targets(AgcAnalog* pAna, int nCompGain, bool bFixed);

// One analog step on the first queued frame. Returns 0 with the level to set in *pnOutLevel, or -1 for an input
// level outside minimum .. maximum analog. Sets *pbSatWarning when saturation drove the level below the minimum
// output.
int agc_analog_process(AgcAnalog* pAna, int nMode, int32_t nInLevel, bool bEcho, int32_t* pnOutLevel,
                       bool* pbSatWarning);

// Drops the first queued frame.
void agc_analog_shift_queue(AgcAnalog* pAna);

// Microphone analysis of nCount samples (a positive multiple of AGC_MIC_PIECE), in place: applies the boost above
// the analog range, queues the envelope and energies of the first 160 samples and feeds the microphone detector.
// Returns 0, or -1 for a bad count.
int agc_analog_add_mic(AgcAnalog* pAna, int16_t* pBuf, int nCount);

}  // namespace audiodsp
