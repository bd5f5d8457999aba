// The DC-removal filter of the DirectSound microphone: a second-order high-pass per channel whose state persists
// across frames (and device re-openings) for the life of the device.
#pragma once

#include <cstdint>

class CDcFilter {
public:
    // Filters nSamples interleaved samples of nChannels (1 or 2) in place.
    void Process(int16_t* pSamples, int32_t nSamples, int32_t nChannels);

private:
    struct State {
        float s0 = 0.0f;
        float s1 = 0.0f;
    };
    State m_state[2];
};
