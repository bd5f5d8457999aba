// Digital half of the gain-control core: envelope capacitors, compressor gain lookup, gate, limiter and the gain
// ramp over 10 subframes of 1 ms.
#pragma once

#include <cstdint>

#include "audiodsp/agc/agc_gain_table.h"
#include "audiodsp/agc/agc_vad.h"

namespace audiodsp {

constexpr int AGC_SUBFRAMES = 10;
constexpr int AGC_SUBFRAME_LEN = 48;  // 1 ms at 48000 Hz
constexpr int AGC_FRAME_LEN = AGC_SUBFRAMES * AGC_SUBFRAME_LEN;

// Highest gain a subframe may apply, Q16: just under 12.0, about +21.6 dB.
constexpr int32_t AGC_MAX_APPLIED_GAIN = 786420;

struct AgcDigital {
    int32_t nCapSlow;  // slow envelope capacitor (squared amplitude)
    int32_t nCapFast;  // fast envelope capacitor
    int32_t nGain;     // gain reached at the end of the last frame, Q16
    int32_t nGateMem;  // smoothed gate value
    int32_t anGainTable[AGC_GAIN_TABLE_SIZE];
    AgcVad stVadNear;
    AgcVad stVadFar;
};

// bFixed: mode 3 (fixed digital), whose slow capacitor starts empty.
void agc_digital_init(AgcDigital* pDig, bool bFixed);

// Applies the gain to one 10 ms frame of AGC_FRAME_LEN samples in place. bFixed as above; bLowLevel stops the slow
// capacitor's decay.
void agc_digital_process(AgcDigital* pDig, int16_t* pBuf, bool bFixed, bool bLowLevel);

// Feeds the far-end detector with nCount samples (see agc_vad_process).
void agc_digital_add_farend(AgcDigital* pDig, const int16_t* pIn, int nCount);

}  // namespace audiodsp
