// The enhanced aacPlus encoder wrapper (codec 0x100a): drives the adapter layer's coder, which stages 20 ms frames
// into 2048-pair blocks, so that most calls give no output and about every second or third gives one ADTS frame.
// Every operation runs under the wrapper's own lock.
#pragma once

#include "audiocodec/adapter/coder_factory.h"
#include "audiocodec/wrappers/enc_base.h"
#include "platform/win/sync.h"

class CEAACPLUSEnc : public CEncBase {
public:
    static constexpr int kMaxFrameBytes = 1380;

    CEAACPLUSEnc(int nSampleRate, int nChannels, int nBitRate);
    ~CEAACPLUSEnc() override;

    // Holds the next frame, dropping one still held; a failed wrapper refuses (-1).
    int SetInput(CDatBuf* pBuf) override;
    // Encodes the held frame of exactly 20 ms (another length is kept, with no output). A frame marked DBF_EOS
    // restarts the coder instead (-1 when that fails, which fails the wrapper).
    int GetEncoded(void* pOut, int nCapacity) override;
    // Restarts the coder: -1 when the wrapper is failed or the restart fails.
    int Flush() override;
    // The current rate returns 0 at once; a new rate restarts the coder with it.
    int SetBitRate(int nBitRate) override;

    bool IsFailed() const;
    // The largest encoded frame of the open coder (0 while failed).
    int GetMaxFrameBytes() const;

private:
    bool RecreateCoder(int nBitRate);

    int m_nSampleRate;
    int m_nChannels;
    int m_nBitRate;
    int m_nFailed = 0; // -1 once creating or recreating the coder failed
    int m_nInputBytes; // one 20 ms input frame
    audiocodec::AudioEncPtr m_pCoder;
    mutable CRITICAL_SECTION m_cs;
};
