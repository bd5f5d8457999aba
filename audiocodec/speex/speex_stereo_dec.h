// The one Speex stereo decoder for mid/side, two-channel and intensity-stereo frames. A frame's first byte tells
// intensity stereo (0) from a two-part frame; the codec identifier tells two-channel (0x1004) from mid/side.
#pragma once

#include <cstdint>

#include "audiocodec/speex/speex_coder.h"
#include "audiocodec/speex/speex_wrapper.h"

class CSpxStereoDec : public CSpeexDecBase {
public:
    static constexpr int kCodecTwoChannel = 0x1004;

    // Narrowband at 8000 Hz, wideband at every other rate; null when libspeex gives no decoders.
    static CSpxStereoDec* Create(int nSampleRate, int nCodecId);

    // Intensity mode keeps its last value across lost frames.
    void SetPayload(const uint8_t* pData, int nLen) override;
    // Decodes (or conceals) one interleaved stereo frame; returns its bytes (640 or 1280), or 0 when out cannot
    // hold it.
    int GetFrame(void* pOut, int nCapacity) override;
    // Resets both decoders and the stereo state, and leaves intensity mode.
    int Flush() override;

private:
    explicit CSpxStereoDec(int nCodecId) : m_bTwoChannel(nCodecId == kCodecTwoChannel) {}
    bool Init(int nSampleRate);

    bool m_bTwoChannel;
    bool m_bIntensity = false;
    CSpeexDecoder m_a;
    CSpeexDecoder m_b; // also the intensity-stereo decoder, with the stereo handler
    int16_t m_samplesA[kSpeexMaxFrameSamples] = {};
    int16_t m_samplesB[kSpeexMaxFrameSamples] = {};
    SpeexStereoState m_stereo = SPEEX_STEREO_STATE_INIT;
};
