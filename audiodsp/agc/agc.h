// Digital gain control (factory type 4): 20 ms blocks at 8000, 16000, 44100 or 48000 Hz, mono or stereo. Each
// block is brought to 48000 Hz, split into channels, run through one gain-control core per channel and brought
// back to its rate. Counts are frames. GetResult: a block has been processed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "audiodsp/agc/agc_core.h"
#include "audiodsp/base/dsp.h"

namespace audiodsp {

class CAgc : public CDsp, public virtual IAgc {
public:
    // Sets up the cores (digital mode, target 4 dB, compression 40 dB) and the resamplers; a failed set-up leaves
    // the object inert: its operations then fail or do nothing.
    CAgc();

    // An inert object reads as switched off, so that a caller that switches it on sees it did not take.
    bool IsEnabled() const override { return m_bCreated && CDsp::IsEnabled(); }
    // Switching the object back on starts it as after its set-up, with the target level kept: a gain adapted
    // to the audio before the switch-off would otherwise hit the first blocks after it. The holder serialises
    // this with the processing calls.
    void Enable(bool bEnable) override;

    // Resets the resamplers (whose filters carry on); the cores keep adapting across a format change.
    void Reset() override;
    int Process(const int16_t* pSrc, int nRate, int nChannels, int nFrames, int16_t* pDst, int* pnFrames) override;
    int ProcessInPlace(int16_t* pBuf, int nRate, int nChannels, int nFrames) override;
    // Clamps the level to 0 .. 31 and gives it to both cores. 0, or -1 when not set up or a core refused it.
    int SetTargetLevel(int nLevel) override;
    int GetTargetLevel() const override;

protected:
    struct ResamplerDeleter {
        void operator()(IResample* p) const { p->Release(); }
    };
    using ResamplerPtr = std::unique_ptr<IResample, ResamplerDeleter>;
    static ResamplerPtr MakeResampler();

    ~CAgc() override;

    // Stores a new format and resets on a change.
    void SetFormat(int nRate, int nChannels);

    // Initialises both cores for this object's level range and mode: 0, or -1.
    virtual int InitCores();
    // The clean start of a switch back on: cores initialised afresh and configured as before, levels cleared,
    // resamplers rebuilt on their next block. A core that cannot be initialised leaves the object inert.
    virtual void Restart();
    // A resampler switched off and on again rebuilds with cleared filters on its next call.
    static void RestartResampler(IResample* pResampler);

    // Rates and channel counts of the blocks taken; a block is 20 ms.
    static bool IsBlockFormat(int nRate, int nChannels, int nFrames);
    // Brings a block to 48000 Hz (with pResampler unless it is at 48000 Hz) and splits it into the channel buffers.
    int LoadChannels(const int16_t* pSrc, int nRate, int nChannels, IResample* pResampler);
    // Joins the channel buffers and brings them back to nRate into pDst (nFrames frames).
    int StoreChannels(int16_t* pDst, int nRate, int nChannels, int nFrames, IResample* pResampler);

    // Near-end analysis of one channel's 48000 Hz block before its core runs; nothing in the digital control.
    virtual int AnalyzeNearChannel(int nChannel, int16_t* pSamples, int nRate, int nChannels, int nSamples);

    // Configures both cores with the first core's limiter setting; -1 when the first core is not initialised.
    int ConfigureCores(int nTarget, int nCompression);

    std::unique_ptr<AgcCore> m_apCore[2];
    ResamplerPtr m_pResampleIn;
    ResamplerPtr m_pResampleOut;
    std::array<std::array<int16_t, AGC_BLOCK_LEN>, 2> m_aanChannel{};
    std::array<int16_t, 2 * AGC_BLOCK_LEN> m_anFrame{};
    int32_t m_nMinLevel = 0;
    int32_t m_nMaxLevel = 0;
    int32_t m_nMicLevel = 0;
    int32_t m_nSuggestedLevel = 0;  // mean of the channels' levels after the last block
    int32_t m_anLevel[2] = {0, 0};  // each channel's level, fed into its core and taken back
    int16_t m_nMode = 0;            // 0 digital, 1 analog
    bool m_bEcho = false;
    bool m_bSaturation = false;     // once any core reported saturation
};

}  // namespace audiodsp
