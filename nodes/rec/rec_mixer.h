// The recorder's frame mixer: converts one buffer per input to 20 ms of 48000 Hz stereo 16-bit (silence markers
// to zeros, mono written twice, 8000/16000/44100 Hz through each input's own IIR resampler) and soft-mixes the
// inputs that gave exactly one frame, in input order. Buffers of any other shape are left out of the frame.
// Everything is allocated once; one thread uses it.
#pragma once

#include <cstdint>

#include "audiodsp/base/dsp_interfaces.h"
#include "comp/libKXEng/buffers/buffers.h"
#include "nodes/common/dsp_ref.h"

class CRecMixer {
public:
    static constexpr int32_t kInputCount = 7;
    static constexpr int32_t kFrameBytes = 3840;
    static constexpr int32_t kFrameSamples = kFrameBytes / 2;
    static constexpr int32_t kMixRate = 48000;

    // Makes the resamplers of inputs 1 to 6 (an input without one leaves out every buffer that needs it).
    explicit CRecMixer(const DspCreator& fnCreate = DspCreator());
    // Whether every resampler was made.
    bool HasResamplers() const;

    // Mixes apBufs[1..6] (null: the input has nothing this frame) into the mix frame: true when any input was
    // present. apBufs[0] is not looked at.
    bool Mix(const CDatBuf* const apBufs[kInputCount]);
    const int16_t* GetMix() const { return m_mix; }

private:
    // The buffer as one frame in frame buffer nPin: false when it is left out.
    bool Convert(int32_t nPin, const CDatBuf* pBuf);

    int16_t m_aFrame[kInputCount][kFrameSamples] = {};
    int16_t m_mix[kFrameSamples] = {}; // also the resampler's output
    CDspRef<audiodsp::IResample> m_aResamplers[kInputCount];
};
