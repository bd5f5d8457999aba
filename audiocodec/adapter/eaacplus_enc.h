// Enhanced aacPlus encoder of the adapter layer. The engine moves 20 ms frames; the coder works on blocks of 2048
// stereo pairs (42.7 ms at 48000 Hz). Frames are staged into blocks, and each completed block leaves as one ADTS
// frame.
#pragma once

#include <cstdint>

#include "audiocodec/adapter/adts.h"
#include "audiocodec/adapter/audio_coder.h"
#include "audiocodec/adapter/destroy.h"
#include "platform/aacplus/aacplus_enc.h"

namespace audiocodec {

class CEaacplusEnc : public CAudioEnc, public CDestroy {
public:
    static constexpr int kBlockBytes = kAacPlusBlockPairs * 4; // 8192
    static constexpr int kMinBitRate = 16000;
    static constexpr int kMaxBitRate = 48000;
    static constexpr int kMinSampleRate = 32000;

    // 16-bit stereo at 32000 Hz or more and 16000..48000 bit/s, with a core at half the rate that the coder
    // takes. An open coder stays as it is.
    bool Open(int nSampleRate, int nBitRate, int nChannels, int nBits) override;
    void Close() override;
    // 8192 when open (the block), else -1.
    int GetBytesPerCall() override;
    // Takes exactly 20 ms (at most 8192 bytes) and stages it. A frame that completes a block reports that block's
    // ADTS frame in *pnOutBytes (room on entry); otherwise the count is 0. A block that gives no payload reports
    // 0, not a bare header. False, with nothing staged, for any other length; false with count 0 and nothing
    // written when the ADTS frame does not fit the room.
    bool Encode(const void* pPcm, int nPcmBytes, void* pOut, int* pnOutBytes) override;
    // The staged bytes (-1 when closed), and their discarding.
    int GetBufferedBytes() override;
    void DropBuffered() override;

private:
    bool EncodeBlock(uint8_t* pOut, int nRoom, int* pnOutBytes);

    CAacPlusEncoder m_coder;
    int m_nRateIndex = 0; // of the core rate, in every ADTS header
    uint8_t m_payload[kAacPlusMaxPayload];
    int16_t m_staging[kBlockBytes / 2]; // interleaved pairs
    int m_nStaged = 0;                  // bytes
};

} // namespace audiocodec
