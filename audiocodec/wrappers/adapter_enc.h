// Encoder wrappers over a coder of the adapter layer: Opus, SILK, and the AMR-WB and AMR-WB+ rows, whose coders
// the factory refuses, so that those rows stay failed and give no frames.
#pragma once

#include "audiocodec/adapter/coder_factory.h"
#include "audiocodec/wrappers/enc_base.h"

// What tells one adapter-backed encoder wrapper from another.
struct AdapterEncTraits {
    int nCoderType;
    int nMaxFrameBytes;
    const char* pCreateError;  // logged once when the coder cannot be made or opened
    const char* pMissingCoder; // logged on every GetEncoded of a failed wrapper
    const char* pBitRateSet;   // "... [SampleRate=%d, Ch=%d, BitRate=%d]\n"
    bool bLookhead;            // an empty encode is sent as the 8 bytes "lookhead"
};

class CAdapterEnc : public CEncBase {
public:
    // Encodes the held frame; on a failed encode the frame is kept until the next SetInput.
    int GetEncoded(void* pOut, int nCapacity) override;
    // A new rate restarts the coder from a fresh state; a failed wrapper stays failed (-1).
    int SetBitRate(int nBitRate) override;

    bool IsFailed() const { return m_nFailed != 0; }
    // The largest encoded frame of the open coder (0 while failed).
    int GetMaxFrameBytes() const { return m_nFailed != 0 ? 0 : m_nMaxFrameBytes; }

protected:
    CAdapterEnc(const AdapterEncTraits& traits, int nSampleRate, int nChannels, int nBitRate);

private:
    bool OpenCoder(int nBitRate);

    const AdapterEncTraits& m_traits;
    int m_nSampleRate;
    int m_nChannels;
    int m_nBitRate;
    int m_nFailed = 0; // -1 once creating or reopening the coder failed
    int m_nMaxFrameBytes = 0;
    audiocodec::AudioEncPtr m_pCoder;
};

class COPUSEnc : public CAdapterEnc {
public:
    COPUSEnc(int nSampleRate, int nChannels, int nBitRate);
};

class CSILKEnc : public CAdapterEnc {
public:
    CSILKEnc(int nSampleRate, int nChannels, int nBitRate);
};

class CAMRWBEnc : public CAdapterEnc {
public:
    CAMRWBEnc(int nSampleRate, int nChannels, int nBitRate);
};

class CAMRWBPLUSEnc : public CAdapterEnc {
public:
    CAMRWBPLUSEnc(int nSampleRate, int nChannels, int nBitRate);
};
