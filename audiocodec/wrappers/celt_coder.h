// CELT (codec 0x1003) through libopus's custom-mode API: 20 ms frames of constant size. Each coder owns its mode,
// which is destroyed with it.
#pragma once

#include <cstdint>

struct OpusCustomMode;
struct OpusCustomEncoder;
struct OpusCustomDecoder;

// The encoded size of one frame at a bit rate: bit rate ÷ 8 ÷ 50, at least 10 bytes.
int CeltEncodedSize(int nBitRate);

class CCeltEncoder {
public:
    CCeltEncoder() = default;
    ~CCeltEncoder();
    CCeltEncoder(const CCeltEncoder&) = delete;
    CCeltEncoder& operator=(const CCeltEncoder&) = delete;

    // 960-sample frames at the rate.
    bool Init(int nSampleRate, int nChannels);
    int FrameBytes() const { return m_nFrameSamples * m_nChannels * 2; }
    // Codes exactly one frame of PCM into nBytes bytes (at most nCapacity); 0 for any other input or on failure.
    int Encode(const uint8_t* pPcm, int nPcmBytes, int nBytes, void* pOut, int nCapacity);

private:
    OpusCustomMode* m_pMode = nullptr;
    OpusCustomEncoder* m_pEncoder = nullptr;
    int m_nChannels = 0;
    int m_nFrameSamples = 0;
};

class CCeltDecoder {
public:
    CCeltDecoder() = default;
    ~CCeltDecoder();
    CCeltDecoder(const CCeltDecoder&) = delete;
    CCeltDecoder& operator=(const CCeltDecoder&) = delete;

    // Frames of 20 ms at the rate.
    bool Init(int nSampleRate, int nChannels);
    int FrameBytes() const { return m_nFrameSamples * m_nChannels * 2; }
    // Decodes one payload (null: conceal) into a full frame, silent where nothing decoded and for a lost frame
    // before the first decoded one (libopus would fill it with noise); returns FrameBytes(), or 0 when out cannot
    // hold a frame.
    int Decode(const uint8_t* pData, int nLen, void* pOut, int nCapacity);

private:
    OpusCustomMode* m_pMode = nullptr;
    OpusCustomDecoder* m_pDecoder = nullptr;
    int m_nChannels = 0;
    int m_nFrameSamples = 0;
    bool m_bDecodedOnce = false;
};
