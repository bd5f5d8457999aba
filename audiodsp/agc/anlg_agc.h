// Analog gain control (factory type 6): the cores run in their microphone-level mode over levels 0 .. 65535,
// analyse each channel before its core runs and suggest a microphone level after each block. Far-end blocks are
// taken through AddFarend, which the cores at 48000 Hz cannot analyse, so it fails once the block is converted.
#pragma once

#include "audiodsp/agc/agc.h"

namespace audiodsp {

class CAnlgAgc : public IAnlgAgc, public CAgc {
public:
    CAnlgAgc();

    void Reset() override;

    // Clamped to the level range; also becomes each channel's level.
    void SetMicLevel(int nLevel) override;
    int GetMicLevel() const override;
    void SetEcho(bool bEcho) override;
    int AddFarend(int16_t* pSamples, int nRate, int nChannels, int nFrames) override;
    // 32767 before the first block.
    int GetSuggestedMicLevel() const override;
    bool GetSaturation() const override;

protected:
    ~CAnlgAgc() override;

    int AnalyzeNearChannel(int nChannel, int16_t* pSamples, int nRate, int nChannels, int nSamples) override;
    // The microphone-level mode over the object's level range.
    int InitCores() override;
    // Also back to no suggestion, the channels at the microphone level, and clean far-end resamplers.
    void Restart() override;

private:
    void SetFarendFormat(int nRate, int nChannels);
    void ResetFarend();

    ResamplerPtr m_pFarendOut;
    ResamplerPtr m_pFarendIn;
    int m_nFarendRate = 0;
    int m_nFarendChannels = 0;
};

}  // namespace audiodsp
