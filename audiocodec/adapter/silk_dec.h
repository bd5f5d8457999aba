// SILK decoder of the adapter layer, with a two-packet delay line so that a lost packet can be rebuilt from the
// redundancy that the next packets carry.
#pragma once

#include <cstdint>
#include <memory>

#include "audiocodec/adapter/audio_coder.h"
#include "audiocodec/adapter/destroy.h"

struct SilkDecControl;

namespace audiocodec {

class CSilkDec : public CAudioDec, public CDestroy {
public:
    static constexpr int kSizeOfMaxPayload = 1024;

    CSilkDec();
    ~CSilkDec() override;
    // 16-bit mono only: any other format is a violated precondition (an assertion) and fails.
    bool Open(int nSampleRate, int nBitRate, int nChannels, int nBits) override;
    void Close() override;
    // Takes the next packet (none, or one over 1024 bytes, counts as lost) and decodes the packet two places
    // before it, from its redundancy in the next packets when it was lost, else by concealment. The first two
    // calls only fill the delay line and give 0 bytes; from then on each call gives one 20 ms frame, so the output
    // lags the input by 40 ms. *pnPcmBytes must hold one frame.
    bool Decode(const void* pData, int nDataBytes, void* pPcm, int* pnPcmBytes) override;

private:
    struct DelayLine {
        uint8_t slot[3][kSizeOfMaxPayload];
        int nLen[3];
        uint8_t recovery[kSizeOfMaxPayload];
    };

    bool DecodeSlot0(int16_t* pSamples, int nFrame);
    bool DecodeOnce(int nLostFlag, const uint8_t* pData, int nBytes, int16_t* pSamples, int nFrame);

    std::unique_ptr<unsigned char[]> m_pState;
    std::unique_ptr<SilkDecControl> m_pControl;
    std::unique_ptr<DelayLine> m_pBufForPktLost;
    int m_idxOfPredecFrm = 0; // packets held before decoding starts (0..2)
};

} // namespace audiocodec
