// The three Speex stereo encoders: mid/side (0x1002 in stereo rows) and two-channel (0x1004) write two-part
// frames from two encoders; intensity stereo (0x1005) writes Speex's own stereo frame from one encoder. Each
// codes only an input of exactly one interleaved 20 ms stereo frame.
#pragma once

#include <cstdint>

#include "audiocodec/speex/speex_coder.h"
#include "audiocodec/speex/speex_quality.h"
#include "audiocodec/speex/speex_wrapper.h"

// Two encoders, A and B, each with its sample buffer, written as one two-part frame.
class CSpeexPairEnc : public CSpeexEncBase {
public:
    void EncodeFrame(const uint8_t* pPcm, int nBytes) override;
    // The two-part frame of the last input, once; 0 when it coded nothing or the frame does not fit.
    int GetEncoded(void* pOut, int nCapacity) override;
    int Flush() override;
    int SetBitRate(int nBitRate) override;

protected:
    explicit CSpeexPairEnc(int nSampleRate) : m_nSampleRate(nSampleRate) {}
    bool Init(int nBitRate);
    // The qualities of A and B at a bit rate; logs the Init or SetBitRate line.
    virtual SpeexMidSideQuality Qualities(int nBitRate, bool bInit) = 0;
    // Splits n interleaved stereo samples into the two coded signals.
    virtual void Split(const int16_t* pStereo, int16_t* pA, int16_t* pB, int n) = 0;

    int m_nSampleRate;

private:
    CSpeexEncoder m_a;
    CSpeexEncoder m_b;
    int16_t m_samplesA[kSpeexMaxFrameSamples] = {};
    int16_t m_samplesB[kSpeexMaxFrameSamples] = {};
    bool m_bEncoded = false;
};

class CSXMSEnc : public CSpeexPairEnc {
public:
    static CSXMSEnc* Create(int nSampleRate, int nBitRate);

private:
    explicit CSXMSEnc(int nSampleRate) : CSpeexPairEnc(nSampleRate) {}
    SpeexMidSideQuality Qualities(int nBitRate, bool bInit) override;
    void Split(const int16_t* pStereo, int16_t* pMid, int16_t* pSide, int n) override;
};

class CSXStereoEnc : public CSpeexPairEnc {
public:
    static CSXStereoEnc* Create(int nSampleRate, int nBitRate);

private:
    explicit CSXStereoEnc(int nSampleRate) : CSpeexPairEnc(nSampleRate) {}
    SpeexMidSideQuality Qualities(int nBitRate, bool bInit) override;
    void Split(const int16_t* pStereo, int16_t* pLeft, int16_t* pRight, int n) override;
};

class CSXISEnc : public CSpeexEncBase {
public:
    static CSXISEnc* Create(int nSampleRate, int nBitRate);

    void EncodeFrame(const uint8_t* pPcm, int nBytes) override;
    // The intensity-stereo frame of the last input, once; 0 when it coded nothing or the frame does not fit.
    int GetEncoded(void* pOut, int nCapacity) override;
    int Flush() override;
    int SetBitRate(int nBitRate) override;

private:
    explicit CSXISEnc(int nSampleRate) : m_nSampleRate(nSampleRate) {}
    bool Init(int nBitRate);

    int m_nSampleRate;
    CSpeexEncoder m_encoder;
    // The stereo frame is downmixed here: the caller's buffer may be shared with other nodes.
    int16_t m_stereo[2 * kSpeexMaxFrameSamples] = {};
    bool m_bEncoded = false;
};
