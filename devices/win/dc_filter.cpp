#include "devices/win/dc_filter.h"

void CDcFilter::Process(int16_t* pSamples, int32_t nSamples, int32_t nChannels)
{
    if (!pSamples || nSamples <= 0 || nChannels < 1) return;
    if (nChannels > 2) nChannels = 2;
    // Single-precision constants and arithmetic: the filter's response is defined in float.
    constexpr float kPole = 0.99f;
    constexpr float kZero = 0.98017f;
    for (int32_t i = 0; i < nSamples; ++i) {
        State& st = m_state[i % nChannels];
        const float x = static_cast<float>(pSamples[i]);
        const float y = st.s0 + x;
        st.s0 = 2.0f * (kPole * y - x) + st.s1;
        st.s1 = x - kZero * y;
        float out = y;
        if (!(out > -32768.0f)) out = -32768.0f; // NaN too
        if (out > 32767.0f) out = 32767.0f;
        pSamples[i] = static_cast<int16_t>(out);
    }
}
