// Voice-activity detector (factory type 2): decides per 20 ms block of 16-bit PCM whether it holds speech. The
// state is made on the first block after a change of rate, channels or mode; its first 25 blocks never report
// speech. Counts are all samples.
#pragma once

#include <memory>

#include "audiodsp/base/dsp.h"

namespace audiodsp {

struct VadState;

class CVad : public CDsp, public IVad {
public:
    CVad();

    void Reset() override {}
    using IVad::Process;
    int Process(const int16_t* pSamples, int nSamples, int nRate, int* pnVoice, int* pnSpare, float* pfMeasure,
                int nChannels, int nMode) override;

private:
    ~CVad() override;

    // Stores the format; true when rate, channels or mode differ from the stored ones.
    bool SetVadFormat(int nRate, int nChannels, int nMode);
    int Detect(const int16_t* pSamples, int nSamples, int nRate, int* pnVoice, int* pnSpare, float* pfMeasure,
               int nChannels, int nMode);
    // Runs one 20 ms mono block through the front end, the detector and in mode 1 the classifier.
    void RunBlock(const float* pBlock, int nRate, int* pnVoice, float* pfMeasure);

    int16_t m_nMode = -1;
    std::unique_ptr<VadState> m_pState;
};

} // namespace audiodsp
