// The enhanced aacPlus decoder wrapper (codec 0x100a). One ADTS frame decodes to about 43 ms of PCM, more than one
// 20 ms output frame, so GetFrame answers with a flag rather than a byte count: 1 when the coder's PCM buffer
// already holds the next frame, and the jitter buffer should then send a DBF_NOTNEED frame instead of a packet.
// The decoder node always plays a full frame, silent where nothing was decoded.
#pragma once

#include <cstdint>
#include <memory>

#include "audiocodec/adapter/coder_factory.h"
#include "audiocodec/wrappers/dec_base.h"

class CEAACPLUSDec : public CDecBase {
public:
    // Consecutive all-zero decoded frames (2.4 s) after which the coder is taken to have run away and is reset.
    static constexpr int kMaxSilentFrames = 120;
    static constexpr int kMaxResets = 3;

    CEAACPLUSDec(int nSampleRate, int nChannels, int nBitRate);

    // Holds the next frame; refused (-1, nothing changes) while failed or while a frame is still held.
    int SetInput(CDatBuf* pBuf) override;
    // Decodes the held frame by its flags into pOut (at least one 20 ms frame) and returns 1 when the next frame
    // is already buffered, else 0. A decoding failure resets the coder (up to three attempts).
    int GetFrame(void* pOut, int nCapacity) override;
    // Drops the held frame and recreates the coder: 0, and the wrapper is no longer failed; -1 when that fails.
    int Flush() override;

    bool IsFailed() const { return m_nFailed != 0; }
    // One 20 ms output frame in bytes.
    int GetFrameBytes() const { return m_nFrameBytes; }

protected:
    // Makes and opens a coder of the row's format (null when either fails). Flush asks through here, so that a
    // test can make the resets fail.
    virtual audiocodec::AudioDecPtr OpenCoder();

private:
    bool DecodeHeld(uint8_t* pOut, int nCapacity, int* pnDecoded);
    bool DecodeReceived(uint8_t* pOut, int nCapacity, int* pnDecoded);
    bool IsSilence(const uint8_t* pFrame) const;

    int m_nSampleRate;
    int m_nChannels;
    int m_nBitRate;
    int m_nFrameBytes; // g
    int m_nFailed = 0; // -1 without a coder
    audiocodec::AudioDecPtr m_pCoder;
    std::unique_ptr<uint8_t[]> m_pSilence; // one frame of zeros
    int m_nSilentFrames = 0;
};
