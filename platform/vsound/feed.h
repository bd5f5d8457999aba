// Sample formats, conversions and the sources that feed capture endpoints. Inside the model every signal is
// float frames on the 16-bit scale (-32768 .. 32767), interleaved.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/mm/mmsystem.h"
#include "platform/vsound/wav.h"

namespace vsound {

struct SSampleFormat {
    int nRate = 0;
    int nChannels = 0;
    int nBits = 0;
    bool bFloat = false;
    int BlockAlign() const { return nChannels * nBits / 8; }
};

// The rates and channel counts the model carries. Every format from outside is held to them (a caller's below,
// a WAV input's in wav.cpp): the rate converter does work in proportion to the ratio of its rates.
constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 384000;
constexpr uint32_t kMaxChannels = 8;

// Reads a caller's format: PCM of 8, 16, 24 or 32 bits and 32-bit float, plain or extensible, with a block
// alignment and byte rate that agree. pbPlainPcm tells a plain PCM tag apart. False for anything else.
bool ParseFormat(const WAVEFORMATEX* pFormat, SSampleFormat* pOut, bool* pbPlainPcm = nullptr);

// Saturating conversions between float frames and a format's bytes.
void FloatToBytes(const float* pIn, size_t nSamples, const SSampleFormat& format, uint8_t* pOut);
void BytesToFloat(const uint8_t* pIn, size_t nSamples, const SSampleFormat& format, float* pOut);
inline int16_t SaturateToInt16(float f)
{
    if (!(f > -32768.0f)) return -32768; // NaN too
    if (f >= 32767.0f) return 32767;
    return static_cast<int16_t>(f >= 0.0f ? f + 0.5f : f - 0.5f);
}

// One frame of nIn channels to nOut: a mono source is copied to every channel, a mono target takes the mean,
// otherwise channels are taken in order and the last one repeats. Inline: the mix and the feeds call it per frame.
inline void MapFrame(const float* pIn, int nIn, float* pOut, int nOut)
{
    if (nIn == nOut) {
        std::memcpy(pOut, pIn, sizeof(float) * static_cast<size_t>(nIn));
    } else if (nIn == 1) {
        for (int c = 0; c < nOut; ++c) pOut[c] = pIn[0];
    } else if (nOut == 1) {
        float fSum = 0;
        for (int c = 0; c < nIn; ++c) fSum += pIn[c];
        pOut[0] = fSum / static_cast<float>(nIn);
    } else {
        for (int c = 0; c < nOut; ++c) pOut[c] = pIn[c < nIn ? c : nIn - 1];
    }
}


// Linear rate conversion; at equal rates frames pass through unchanged.
class CRateConverter {
public:
    void Configure(int nFrom, int nTo, int nChannels);
    int Channels() const { return m_nChannels; }
    // How many source frames the next nOut output frames pull.
    uint64_t PullsFor(uint64_t nOut) const
    {
        if (m_nFrom == m_nTo) return nOut;
        return nOut == 0 ? 0 : (m_nAcc + (nOut - 1) * static_cast<uint64_t>(m_nFrom)) / static_cast<uint64_t>(m_nTo);
    }
    // The output frame, counted from the next one, at which the source frame nPull (counted the same way) is pulled.
    uint64_t OutputOfPull(uint64_t nPull) const
    {
        if (m_nFrom == m_nTo) return nPull;
        const uint64_t nNeed = (nPull + 1) * static_cast<uint64_t>(m_nTo);
        return nNeed <= m_nAcc ? 0 : (nNeed - m_nAcc + static_cast<uint64_t>(m_nFrom) - 1) / static_cast<uint64_t>(m_nFrom);
    }
    // Produces nOut frames, calling fnPull(float* frame, size_t nOutIndex) for each source frame it needs.
    template <class Pull>
    void Run(float* pOut, size_t nOut, Pull&& fnPull)
    {
        const size_t nCh = static_cast<size_t>(m_nChannels);
        if (m_nFrom == m_nTo) {
            for (size_t i = 0; i < nOut; ++i) fnPull(pOut + i * nCh, i);
            return;
        }
        for (size_t i = 0; i < nOut; ++i) {
            while (m_nAcc >= static_cast<uint64_t>(m_nTo)) {
                m_prev = m_cur;
                fnPull(m_cur.data(), i);
                m_nAcc -= static_cast<uint64_t>(m_nTo);
            }
            const float fFrac = static_cast<float>(m_nAcc) / static_cast<float>(m_nTo);
            for (size_t c = 0; c < nCh; ++c) pOut[i * nCh + c] = m_prev[c] + (m_cur[c] - m_prev[c]) * fFrac;
            m_nAcc += static_cast<uint64_t>(m_nFrom);
        }
    }

    // Produces nOut frames as Run does, from the source frames it pulls already in hand: pSrc holds PullsFor(nOut)
    // frames of nSrcChannels values (Channels(), or 1 for a mono source on every channel), taken in order.
    void RunFrom(const float* pSrc, int nSrcChannels, float* pOut, size_t nOut);

private:
    template <int NIn, int NOut>
    void RunFromFixed(const float* pSrc, float* pOut, size_t nOut);
    int m_nFrom = 0;
    int m_nTo = 0;
    int m_nChannels = 0;
    uint64_t m_nAcc = 0;
    std::vector<float> m_prev, m_cur;
};

// A source of capture audio. Read gives the next nFrames frames at the asked rate and channel count.
class CFeed {
public:
    virtual ~CFeed() = default;
    virtual void Read(float* pOut, size_t nFrames, int nRate, int nChannels) = 0;
};

enum class EGenerator { Silence, Sine, Noise };
std::shared_ptr<CFeed> MakeGenerator(EGenerator kind, double fFrequency = 1000.0, double fAmplitude = 8000.0);

// Frames of a fixed native format, taken in order and converted to what a reader asks for.
class CSampleFeed : public CFeed {
public:
    CSampleFeed(int nRate, int nChannels) : m_nRate(nRate), m_nChannels(nChannels) {}
    void Read(float* pOut, size_t nFrames, int nRate, int nChannels) override;

protected:
    // The next native frame into pFrame (m_nChannels values); false when there is none (silence follows).
    virtual bool Next(float* pFrame) = 0;
    int m_nRate;
    int m_nChannels;

private:
    CRateConverter m_converter;
    std::vector<float> m_native;
};

// A test FIFO: what is pushed is read back in order; silence when it runs dry.
class CFifoFeed : public CSampleFeed {
public:
    CFifoFeed(int nRate, int nChannels) : CSampleFeed(nRate, nChannels) {}
    void Push(const int16_t* pSamples, size_t nSamples);
    size_t Pending() const;

protected:
    bool Next(float* pFrame) override;

private:
    mutable std::mutex m_lock;
    std::deque<int16_t> m_samples;
};

// A WAV input, once (then silence) or looped: samples held in memory, or a file read in blocks while it plays,
// so that its size costs neither memory nor time up front.
class CWavFeed : public CSampleFeed {
public:
    CWavFeed(WavData wav, bool bLoop);
    CWavFeed(CWavStream stream, bool bLoop);

protected:
    bool Next(float* pFrame) override;

private:
    bool NextBlock();
    std::unique_ptr<CWavStream> m_pStream;
    std::vector<int16_t> m_block; // the samples in hand: all of them from memory, else the last block read
    size_t m_nBlockFrames = 0;
    size_t m_nAt = 0;             // the next frame of m_block
    uint64_t m_nStreamAt = 0;     // the stream's first frame after m_block
    uint64_t m_nStreamFrames = 0; // lowered when the file turns out cut short
    bool m_bLoop;
};

} // namespace vsound
