// IIR sample-rate converter (factory type 1): twelve conversions between 8000, 16000, 44100 and 48000 Hz, mono or
// stereo, in blocks whose length rule depends on the rate pair. The converter is built on the first call and
// rebuilt, with cleared filter states, when either rate, the channel count or the block length changes.
#pragma once

#include <atomic>
#include <memory>

#include "audiodsp/base/dsp.h"
#include "audiodsp/resample/resample_mode.h"

namespace audiodsp {

class CResample : public CDsp, public IResample {
public:
    CResample() = default;

    void Reset() override {}
    // Switching the converter back on starts it clean: its next call rebuilds it with cleared filter states, so
    // nothing of the audio before the switch-off rings into the audio after it.
    void Enable(bool bEnable) override;
    using IResample::Process;
    int Process(const int16_t* pSrc, int nSrcRate, int16_t* pDst, int nDstRate, int nSamples, int nChannels,
                int* pnOutSamples) override;

private:
    ~CResample() override = default;

    // Stores the format; a change of any of the three values rebuilds the converter.
    void SetResampleFormat(int nSrcRate, int nDstRate, int nChannels);
    int Build(int nSamples, int nCapacity);
    void Free();
    int Convert(const int16_t* pSrc, int16_t* pDst);

    int m_nDstRate = 0;
    bool m_bReconfigure = false;
    // Set when the converter is switched back on (possibly from another thread than the one converting).
    std::atomic<bool> m_bRestart{false};
    const ResampleMode* m_pMode = nullptr; // set while the converter is configured
    int m_nInSamples = 0;
    int m_nOutSamples = 0;
    std::unique_ptr<CResampleChannel> m_apChannel[2];
};

} // namespace audiodsp
