// Speex mono: codec 0x1002 in mono rows, narrowband at 8000 Hz and wideband at 16000 Hz.
#pragma once

#include <cstdint>

#include "audiocodec/speex/speex_coder.h"
#include "audiocodec/speex/speex_wrapper.h"

class CSXMonoEnc : public CSpeexEncBase {
public:
    // Null when libspeex gives no encoder (or the rate is neither 8000 nor 16000 Hz).
    static CSXMonoEnc* Create(int nSampleRate, int nBitRate);

    void EncodeFrame(const uint8_t* pPcm, int nBytes) override;
    // The frame coded by the last input, once; 0 when it coded nothing or the frame does not fit.
    int GetEncoded(void* pOut, int nCapacity) override;
    // Resets the encoder's state.
    int Flush() override;
    // Sets the quality of the bit rate; the encoder keeps its state.
    int SetBitRate(int nBitRate) override;

private:
    explicit CSXMonoEnc(int nSampleRate) : m_nSampleRate(nSampleRate) {}
    bool Init(int nBitRate);

    int m_nSampleRate;
    CSpeexEncoder m_encoder;
    bool m_bEncoded = false;
};

class CSpxMonoDec : public CSpeexDecBase {
public:
    // Narrowband at 8000 Hz, wideband at every other rate; null when libspeex gives no decoder.
    static CSpxMonoDec* Create(int nSampleRate);

    void SetPayload(const uint8_t* pData, int nLen) override;
    // Decodes (or conceals) one frame; returns its PCM bytes (320 or 640), or 0 when out cannot hold it.
    int GetFrame(void* pOut, int nCapacity) override;
    // Resets the decoder's state.
    int Flush() override;

private:
    CSpeexDecoder m_decoder;
};
