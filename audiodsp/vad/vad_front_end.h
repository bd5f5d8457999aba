// Front end of the voice-activity detector: brings one 20 ms mono block at 8000, 16000, 44100 or 48000 Hz to a
// 256-sample frame at 12800 Hz, high-passed and pre-emphasised.
#pragma once

#include "audiodsp/base/iir_stage.h"

namespace audiodsp {

constexpr int kVadFrameLen = 256;

class CVadFrontEnd {
public:
    CVadFrontEnd();

    // pBlock holds nRate / 50 mono samples; pFrame receives kVadFrameLen samples.
    void Run(const float* pBlock, int nRate, float* pFrame);

private:
    static constexpr int kHistoryLen = 30;
    static constexpr int k16kLen = 320;

    void Interpolate54(const float* p16k, float* pFrame);
    void HighPass(float* pFrame);
    void PreEmphasis(float* pFrame);

    IirStageState m_from48k;
    IirStageState m_from8k;
    IirStageState m_from44k;
    float m_afHistory[kHistoryLen] = {}; // last input values of the 5/4 interpolation
    float m_afHpOut[2] = {};             // high-pass: previous two outputs
    float m_afHpIn[2] = {};              // high-pass: previous two inputs
    float m_fPreEmphasis = 0.f;
};

} // namespace audiodsp
