// Decoder wrappers over a coder of the adapter layer: Opus, SILK, and the AMR-WB and AMR-WB+ rows, whose coders
// the factory refuses. Every call gives the node one full 20 ms frame, silent where nothing was decoded.
#pragma once

#include "audiocodec/adapter/coder_factory.h"
#include "audiocodec/wrappers/dec_base.h"

struct AdapterDecTraits {
    int nCoderType;
    const char* pCreateError;
    const char* pMissingCoder;
    // Lost frames are concealed only when the coder says it can (Opus); otherwise they are passed on as no data
    // (SILK, whose delay line does the rest).
    bool bAskConceal;
    bool bLookhead; // the 8 bytes "lookhead" are a frame without audio
};

class CAdapterDec : public CDecBase {
public:
    int GetFrame(void* pOut, int nCapacity) override;

    bool IsFailed() const { return m_nFailed != 0; }

protected:
    CAdapterDec(const AdapterDecTraits& traits, int nSampleRate, int nChannels, int nBitRate);

private:
    bool DecodeHeld(void* pOut, int nCapacity);

    const AdapterDecTraits& m_traits;
    int m_nSampleRate;
    int m_nChannels;
    int m_nBitRate;
    int m_nFrameSamples; // per channel, 20 ms
    int m_nFailed = 0;
    audiocodec::AudioDecPtr m_pCoder;
};

class COPUSDec : public CAdapterDec {
public:
    COPUSDec(int nSampleRate, int nChannels, int nBitRate);
};

class CSILKDec : public CAdapterDec {
public:
    CSILKDec(int nSampleRate, int nChannels, int nBitRate);
};

class CAMRWBDec : public CAdapterDec {
public:
    CAMRWBDec(int nSampleRate, int nChannels, int nBitRate);
};

class CAMRWBPLUSDec : public CAdapterDec {
public:
    CAMRWBPLUSDec(int nSampleRate, int nChannels, int nBitRate);
};
