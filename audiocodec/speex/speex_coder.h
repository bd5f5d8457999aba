// One libspeex encoder or decoder with its own bit buffer: narrowband at 8000 Hz, wideband at 16000 Hz, one 20 ms
// frame (160 or 320 samples) per call.
#pragma once

#include <speex/speex_bits.h>
#include <speex/speex_stereo.h>

#include <cstdint>

// Every bit buffer holds one 20 ms frame with room to spare: Speex frames stay far below this.
constexpr int kSpeexBitBufferBytes = 2000;
// Samples of the longest frame: 20 ms of wideband.
constexpr int kSpeexMaxFrameSamples = 320;

class CSpeexEncoder {
public:
    CSpeexEncoder() = default;
    ~CSpeexEncoder();
    CSpeexEncoder(const CSpeexEncoder&) = delete;
    CSpeexEncoder& operator=(const CSpeexEncoder&) = delete;

    // Narrowband at 8000 Hz, wideband at 16000 Hz; any other rate fails.
    bool Init(int nSampleRate, int nQuality);
    void SetQuality(int nQuality);
    void Reset();
    int FrameSamples() const { return m_nFrameSamples; }

    // Codes one frame into a fresh bit stream.
    void EncodeFrame(const int16_t* pSamples);
    // Codes one interleaved stereo frame as intensity stereo: the stereo information, then the mono downmix that
    // libspeex leaves in the first half of pStereo.
    void EncodeIntensity(int16_t* pStereo);
    int EncodedBytes() { return speex_bits_nbytes(&m_bits); }
    // Copies the coded frame to pOut; the caller has checked that EncodedBytes() fit.
    int Write(uint8_t* pOut) { return speex_bits_write(&m_bits, reinterpret_cast<char*>(pOut), EncodedBytes()); }

private:
    void* m_pState = nullptr;
    SpeexBits m_bits{};
    bool m_bBits = false;
    int m_nFrameSamples = 0;
};

class CSpeexDecoder {
public:
    CSpeexDecoder() = default;
    ~CSpeexDecoder();
    CSpeexDecoder(const CSpeexDecoder&) = delete;
    CSpeexDecoder& operator=(const CSpeexDecoder&) = delete;

    // Narrowband at 8000 Hz, wideband at every other rate.
    bool Init(int nSampleRate, bool bEnhance);
    // Lets the stream's in-band stereo information update *pStereo.
    void SetStereoHandler(SpeexStereoState* pStereo);
    void Reset();
    int FrameSamples() const { return m_nFrameSamples; }

    // Loads the next frame's bytes (at most a bit buffer's worth); null or nothing marks it lost.
    void Load(const uint8_t* pData, int nLen);
    // Decodes the loaded frame into FrameSamples() samples, or conceals a lost one. A frame that does not decode,
    // and a lost frame with nothing decoded since the start or the last Reset, give silence.
    void DecodeFrame(int16_t* pOut);

private:
    void* m_pState = nullptr;
    SpeexBits m_bits{};
    bool m_bBits = false;
    bool m_bLost = true;
    bool m_bDecodedOnce = false;
    int m_nFrameSamples = 0;
};
