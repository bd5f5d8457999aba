// Enhanced aacPlus decoder of the adapter layer. Each ADTS frame decodes to one block of 2048 stereo pairs
// (8192 bytes) that goes into a PCM FIFO; 20 ms frames are served from the FIFO once it holds two blocks.
#pragma once

#include <cstdint>
#include <memory>

#include "audiocodec/adapter/audio_coder.h"
#include "audiocodec/adapter/destroy.h"
#include "platform/aacplus/aacplus_dec.h"

namespace audiodsp {
class CByteRing;
}

namespace audiocodec {

class CEaacplusDec : public CAudioDec, public CDestroy {
public:
    static constexpr int kBlockPairs = 2048;
    static constexpr int kBlockBytes = kBlockPairs * 4; // 8192
    static constexpr int kFifoBytes = 32768;
    static constexpr int kPrimeBytes = 2 * kBlockBytes;
    // Lost blocks in a row that repeat the last good block, each at half the level of the one before; later ones
    // are silent.
    static constexpr int kMaxConcealedBlocks = 3;

    CEaacplusDec();
    ~CEaacplusDec() override;
    // 16-bit stereo only, at a rate whose half is a standard AAC rate.
    bool Open(int nSampleRate, int nBitRate, int nChannels, int nBits) override;
    void Close() override;
    // 8192 when open (the block), else -1.
    int GetBytesPerCall() override;
    // *pnPcmBytes holds the room on entry (at least one 20 ms frame, g bytes) and gets 0 or g:
    // - with data: one ADTS frame, decoded into the FIFO; 0 until the FIFO holds two blocks, then g;
    // - without data and nDataBytes != 0: g from the FIFO, or 0 (and no longer primed) below g;
    // - without data and nDataBytes == 0: a lost frame, concealed into the FIFO once primed, else 0.
    // False for a malformed ADTS frame, a frame the decoder refuses, a block other than 8192 bytes or a FIFO
    // without room for one; the FIFO is then unchanged.
    bool Decode(const void* pData, int nDataBytes, void* pPcm, int* pnPcmBytes) override;
    // -1 when closed, 0 when not primed, else the bytes in the FIFO.
    int GetBufferedBytes() override;
    // Empties the FIFO; serving starts again after two blocks.
    void DropBuffered() override;

private:
    struct State;

    bool DecodeBlock(const uint8_t* pFrame, int nBytes);
    void ConcealBlock();
    bool QueueBlock();
    bool Serve(uint8_t* pPcm, int nFrameBytes, int* pnPcmBytes);

    std::unique_ptr<State> m_pState;
    bool m_bPrimed = false;
};

} // namespace audiocodec
