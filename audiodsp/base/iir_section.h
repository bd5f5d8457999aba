// Second-order IIR sections in the y = x + s form, shared by the resampler and the detector's front end. Each
// section has the response (1 + b1 z^-1 + z^-2) / (1 + a1 z^-1 + a2 z^-2) and runs in single precision:
//   y = x + s;  s = b1 x + previous input - a1 y - a2 previous output.
#pragma once

#include <cmath>
#include <initializer_list>

namespace audiodsp {

struct IirSectionCoef {
    float fB1;
    float fA1;
    float fA2;
};

struct IirFilter {
    const IirSectionCoef* pSections;
    int nSections;
};

// The low-pass cascades of the rate converters.
extern const IirFilter kIirFilterA; // 3 sections: 8000 <-> 16000 Hz
extern const IirFilter kIirFilterB; // 4 sections: 16000 <-> 48000 Hz
extern const IirFilter kIirFilterC; // 5 sections: 44100 Hz <-> 8000 and 16000 Hz
extern const IirFilter kIirFilterD; // 6 sections: 44100 <-> 48000 Hz

// One cascade of sections with its own state, all starting at 0.
class CIirCascade {
public:
    static constexpr int kMaxSections = 6;

    explicit CIirCascade(const IirFilter& filter) : m_pFilter(&filter) {}

    float Run(float fX)
    {
        for (int i = 0; i < m_pFilter->nSections; ++i) {
            const IirSectionCoef& c = m_pFilter->pSections[i];
            State& s = m_aState[i];
            const float fY = fX + s.fSum;
            s.fSum = c.fB1 * fX + s.fPrevIn - c.fA1 * fY - c.fA2 * s.fPrevOut;
            s.fPrevIn = fX;
            s.fPrevOut = fY;
            fX = fY;
        }
        return fX;
    }

    // Sets states below kTinyState in magnitude to 0. Called after each block: after a signal, digital silence
    // would otherwise leave every section in a subnormal limit cycle that costs more on each later sample.
    void FlushTiny()
    {
        for (int i = 0; i < m_pFilter->nSections; ++i) {
            State& s = m_aState[i];
            for (float* pValue : {&s.fSum, &s.fPrevIn, &s.fPrevOut}) FlushTinyState(*pValue);
        }
    }

    // True when every state is exactly 0, as in a fresh cascade.
    bool IsAtRest() const
    {
        for (int i = 0; i < m_pFilter->nSections; ++i) {
            const State& s = m_aState[i];
            if (s.fSum != 0.f || s.fPrevIn != 0.f || s.fPrevOut != 0.f) return false;
        }
        return true;
    }

    static constexpr float kTinyState = 1e-30f;
    static void FlushTinyState(float& fValue)
    {
        if (std::fabs(fValue) < kTinyState) fValue = 0.f;
    }

private:
    struct State {
        float fSum = 0.f;
        float fPrevIn = 0.f;
        float fPrevOut = 0.f;
    };
    const IirFilter* m_pFilter;
    State m_aState[kMaxSections];
};

} // namespace audiodsp
