// CELT encoder and decoder wrappers (codec 0x1003), at 48000 Hz with 960-sample frames of constant encoded size.
#pragma once

#include "audiocodec/wrappers/celt_coder.h"
#include "audiocodec/wrappers/dec_base.h"
#include "audiocodec/wrappers/enc_base.h"

class CCELTEnc : public CEncBase {
public:
    // Null when libopus gives no mode or encoder.
    static CCELTEnc* Create(int nSampleRate, int nChannels, int nBitRate);

    // Codes a held input of exactly one frame into the encoded size (at most nCapacity); any other input gives
    // no output.
    int GetEncoded(void* pOut, int nCapacity) override;
    int SetBitRate(int nBitRate) override;
    int GetEncodedSize() const { return m_nEncodedSize; }

private:
    CCELTEnc(int nSampleRate, int nChannels, int nBitRate);

    CCeltEncoder m_coder;
    int m_nSampleRate;
    int m_nChannels;
    int m_nEncodedSize;
};

class CCeltDec : public CDecBase {
public:
    // Null when libopus gives no mode or decoder.
    static CCeltDec* Create(int nSampleRate, int nChannels);

    // One full frame (channels × 1920 bytes at 48000 Hz) per held frame, concealed when it is lost or empty; 0
    // without a held frame.
    int GetFrame(void* pOut, int nCapacity) override;

private:
    CCeltDec() = default;

    CCeltDecoder m_coder;
};
