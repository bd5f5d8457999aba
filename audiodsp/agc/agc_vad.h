// Activity detector of the gain-control core: a log-energy tracker that tells speech from pauses by how far the
// short-time energy stands above its long-term mean, in long-term standard deviations.
#pragma once

#include <cstdint>

namespace audiodsp {

struct AgcVad {
    int32_t anDownState[8];  // half-band down-sampler: four values per all-pass branch
    int32_t nHpState;        // high-pass filter state
    int32_t nLogRatio;       // Q10, within +-2048: above 0 leans to speech
    int32_t nMeanLongTerm;   // Q10 dB
    int32_t nVarLongTerm;    // Q8
    int32_t nStdLongTerm;    // Q10
    int32_t nMeanShortTerm;  // Q10 dB
    int32_t nVarShortTerm;   // Q8
    int32_t nStdShortTerm;   // Q10
    int32_t nCounter;        // updates so far, capped at AGC_VAD_MAX_COUNT
};

constexpr int32_t AGC_VAD_MAX_COUNT = 250;

void agc_vad_init(AgcVad* pVad);

// One update from a frame of nCount samples (at least 80): ten 1 ms steps, each from 8 samples, or from 16 samples
// averaged in pairs when nCount is 160. Returns the new log-ratio.
int32_t agc_vad_process(AgcVad* pVad, const int16_t* pIn, int nCount);

// Half-band decimation by 2 of nIn samples (even) into nIn / 2 outputs; pState holds 8 values.
void agc_downsample_by2(const int16_t* pIn, int nIn, int16_t* pOut, int32_t* pState);

}  // namespace audiodsp
