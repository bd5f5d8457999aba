// The one Speex stereo decoder for mid/side, two-channel and intensity-stereo frames. A frame's first byte tells
// intensity stereo (0) from a two-part frame; the codec identifier tells two-channel (0x1004) from mid/side.
#pragma once

#include <cstdint>
#include <vector>

#include "audiocodec/speex/speex_coder.h"
#include "audiocodec/wrappers/dec_base.h"

class CSpxStereoDec : public CDecBase {
public:
    static constexpr int kCodecTwoChannel = 0x1004;

    // Narrowband at 8000 Hz, wideband at every other rate; null when libspeex gives no decoders.
    static CSpxStereoDec* Create(int nSampleRate, int nCodecId);

    // Reads the frame at once (nothing is held); a frame marked DBF_LOST or without bytes is lost.
    int SetInput(CDatBuf* pBuf) override;
    // The next frame's bytes; null or nothing is a lost frame. Intensity mode keeps its last value across lost
    // frames.
    void SetPayload(const uint8_t* pData, int nLen);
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
    std::vector<int16_t> m_samplesA;
    std::vector<int16_t> m_samplesB;
    SpeexStereoState m_stereo = SPEEX_STEREO_STATE_INIT;
};
