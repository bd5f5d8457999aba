// Speech enhancement (factory type 0): runs the speexdsp preprocessor (denoising on, its own gain control, voice
// detection and dereverberation off) over 16-bit PCM, one preprocessor state per channel. The states are made for
// the block length of the first call after a change of format or length. Counts are all samples.
#pragma once

#include <memory>

#include "audiodsp/base/dsp.h"

struct SpeexPreprocessState_;

namespace audiodsp {

class CVqe : public CDsp, public IVqe {
public:
    CVqe() = default;

    void Reset() override {}
    int Process(const int16_t* pSrc, int nRate, int nChannels, int nSamples, int16_t* pDst, int* pnSamples) override;
    int ProcessInPlace(int16_t* pBuf, int nRate, int nChannels, int nSamples) override;

private:
    ~CVqe() override;

    // Makes the states for the block when the format or the block length changed; false when they cannot be made.
    bool Prepare(int nRate, int nChannels, int nSamples);
    void FreeStates();
    void Enhance(int16_t* pBuf);

    bool m_bFormatChanged = false;
    SpeexPreprocessState_* m_apState[2] = {}; // mono: the first only; stereo: left, right
    std::unique_ptr<int16_t[]> m_pScratch;     // stereo: the block de-interleaved, left half then right half
    int m_nBlockSamples = 0;                  // the block length the states were made for
};

} // namespace audiodsp
