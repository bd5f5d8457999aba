/*
 * Supplies the sound that inputs record and converts samples between byte formats and rates.
 * Samples travel as interleaved floats on the 16-bit scale, where 32768 is full scale. A generator
 * computes frames directly at the rate asked for, while the FIFO and WAV feeds hand out single
 * frames at their own rate through Next, which CSampleFeed::Read pulls through the rate converter
 * and maps to the wanted channels. Generators, converter and WAV feeds keep their position between
 * reads, so consecutive reads join without a break.
 */
#include "platform/vsound/feed.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vsound {

// Accepts 32-bit float and 8, 16, 24 or 32-bit PCM, given by a plain tag or an extensible header,
// within the channel and rate limits. The outputs are written only on success. pbPlainPcm may be
// null; it becomes true for the WAVE_FORMAT_PCM tag alone, not for PCM described by an extensible
// header.
bool ParseFormat(const WAVEFORMATEX* pFormat, SSampleFormat* pOut, bool* pbPlainPcm)
{
    if (!pFormat) return false;
    bool bFloat = false;
    bool bPlain = false;
    if (pFormat->wFormatTag == WAVE_FORMAT_PCM) {
        bPlain = true;
    } else if (pFormat->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        bFloat = true;
    } else if (pFormat->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // An extensible header carries 22 bytes after the basic WAVEFORMATEX. With fewer, the cast
        // below would read SubFormat beyond the caller's structure.
        if (pFormat->cbSize < 22) return false;
        const auto* pExt = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(pFormat);
        if (pExt->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
            bFloat = true;
        } else if (pExt->SubFormat != KSDATAFORMAT_SUBTYPE_PCM) {
            return false;
        }
    } else {
        return false;
    }
    const int nBits = pFormat->wBitsPerSample;
    const bool bBitsOk = bFloat ? nBits == 32 : (nBits == 8 || nBits == 16 || nBits == 24 || nBits == 32);
    if (!bBitsOk || pFormat->nChannels < 1 || pFormat->nChannels > kMaxChannels ||
        pFormat->nSamplesPerSec < kMinRate || pFormat->nSamplesPerSec > kMaxRate)
        return false;
    // The derived fields must agree with the others: 2 channels of 16 bits need an alignment of 4,
    // and at 44100 Hz a byte rate of 176400. 24-bit samples are therefore packed in 3 bytes.
    const int nAlign = pFormat->nChannels * nBits / 8;
    if (pFormat->nBlockAlign != nAlign || pFormat->nAvgBytesPerSec != pFormat->nSamplesPerSec * nAlign) return false;
    pOut->nRate = static_cast<int>(pFormat->nSamplesPerSec);
    pOut->nChannels = pFormat->nChannels;
    pOut->nBits = nBits;
    pOut->bFloat = bFloat;
    if (pbPlainPcm) *pbPlainPcm = bPlain;
    return true;
}

// Integer outputs first saturate to 16 bits, so the wider ones carry 16 bits of precision with
// zeros below. Float output is scaled to [-1, 1] and clamped.
void FloatToBytes(const float* pIn, size_t nSamples, const SSampleFormat& format, uint8_t* pOut)
{
    if (format.bFloat) {
        for (size_t i = 0; i < nSamples; ++i) {
            float v = pIn[i] / 32768.0f;
            v = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
            std::memcpy(pOut + i * 4, &v, 4);
        }
        return;
    }
    switch (format.nBits) {
    case 8:
        // 8-bit PCM is unsigned with its middle at 128: 32767 becomes 255, 0 becomes 128 and
        // -32768 becomes 0.
        for (size_t i = 0; i < nSamples; ++i) pOut[i] = static_cast<uint8_t>((SaturateToInt16(pIn[i]) >> 8) + 128);
        return;
    case 16:
        for (size_t i = 0; i < nSamples; ++i) {
            const int16_t s = SaturateToInt16(pIn[i]);
            std::memcpy(pOut + i * 2, &s, 2);
        }
        return;
    case 24:
        for (size_t i = 0; i < nSamples; ++i) {
            // The 16-bit value fills the upper two of three little-endian bytes: 1000 is 0x03E8
            // and is stored as 00 E8 03.
            const int32_t v = static_cast<int32_t>(SaturateToInt16(pIn[i])) * 256;
            pOut[i * 3] = static_cast<uint8_t>(v);
            pOut[i * 3 + 1] = static_cast<uint8_t>(v >> 8);
            pOut[i * 3 + 2] = static_cast<uint8_t>(v >> 16);
        }
        return;
    default:
        for (size_t i = 0; i < nSamples; ++i) {
            // The shift is done unsigned because shifting a negative value left is not defined in
            // older C++. -1 becomes 0xFFFF0000, which is -65536.
            const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(SaturateToInt16(pIn[i]))) << 16);
            std::memcpy(pOut + i * 4, &v, 4);
        }
    }
}

// The way back to the 16-bit scale. Nothing is clamped here, so a float sample of 2.0 becomes
// 65536 and is limited only when it is written out again.
void BytesToFloat(const uint8_t* pIn, size_t nSamples, const SSampleFormat& format, float* pOut)
{
    if (format.bFloat) {
        for (size_t i = 0; i < nSamples; ++i) {
            float v;
            std::memcpy(&v, pIn + i * 4, 4);
            // NaN and infinity become silence, as one of them would otherwise spread through
            // interpolation and mixing.
            pOut[i] = std::isfinite(v) ? v * 32768.0f : 0.0f;
        }
        return;
    }
    switch (format.nBits) {
    case 8:
        for (size_t i = 0; i < nSamples; ++i) pOut[i] = static_cast<float>((static_cast<int>(pIn[i]) - 128) * 256);
        return;
    case 16:
        for (size_t i = 0; i < nSamples; ++i) {
            int16_t s;
            std::memcpy(&s, pIn + i * 2, 2);
            pOut[i] = s;
        }
        return;
    case 24:
        for (size_t i = 0; i < nSamples; ++i) {
            // The three bytes go to the top of a 32-bit word so that the sign bit lands in place;
            // dividing by 65536 restores the scale. 00 E8 03 gives 0x03E80000 and then 1000. The
            // low byte survives as a fraction.
            const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(pIn[i * 3]) << 8 |
                                                   static_cast<uint32_t>(pIn[i * 3 + 1]) << 16 |
                                                   static_cast<uint32_t>(pIn[i * 3 + 2]) << 24);
            pOut[i] = static_cast<float>(v) / 65536.0f;
        }
        return;
    default:
        for (size_t i = 0; i < nSamples; ++i) {
            int32_t v;
            std::memcpy(&v, pIn + i * 4, 4);
            pOut[i] = static_cast<float>(v) / 65536.0f;
        }
    }
}

void CRateConverter::Configure(int nFrom, int nTo, int nChannels)
{
    // Callers configure before each read, so unchanged settings must keep the position and the two
    // frames; a reset here would break the sound at each read.
    if (nFrom == m_nFrom && nTo == m_nTo && nChannels == m_nChannels) return;
    m_nFrom = nFrom;
    m_nTo = nTo;
    m_nChannels = nChannels;
    // A full accumulator makes the first output frame draw a source frame. prev is still zero
    // then, so output starts one source frame late: from 8000 to 16000 Hz with sources a, b the
    // outputs are 0, a/2, a, (a+b)/2.
    m_nAcc = static_cast<uint64_t>(nTo);
    m_prev.assign(static_cast<size_t>(nChannels), 0.0f);
    m_cur.assign(static_cast<size_t>(nChannels), 0.0f);
}

// The same steps as Run, with the frames in registers: the interpolation of each output frame is prev + (cur - prev) *
// frac, cur - prev computed once per source frame (the same value Run computes each time). A mono source's channels
// are all the same, so it is interpolated once and stored on each.
template <int NIn, int NOut>
void CRateConverter::RunFromFixed(const float* pSrc, float* pOut, size_t nOut)
{
    float prev[NIn], cur[NIn], diff[NIn];
    for (int c = 0; c < NIn; ++c) {
        prev[c] = m_prev[static_cast<size_t>(c)];
        cur[c] = m_cur[static_cast<size_t>(c)];
        diff[c] = cur[c] - prev[c];
    }
    const uint64_t nFrom = static_cast<uint64_t>(m_nFrom), nTo = static_cast<uint64_t>(m_nTo);
    const float fTo = static_cast<float>(m_nTo);
    uint64_t nAcc = m_nAcc;
    for (size_t i = 0; i < nOut; ++i) {
        // Each pass moves on by one source frame. From 48000 to 16000 Hz three are drawn per
        // output frame; when the rate goes up, some output frames draw none. pSrc must hold as
        // many frames as this loop takes.
        while (nAcc >= nTo) {
            for (int c = 0; c < NIn; ++c) {
                prev[c] = cur[c];
                cur[c] = pSrc[c];
                diff[c] = cur[c] - prev[c];
            }
            pSrc += NIn;
            nAcc -= nTo;
        }
        const float fFrac = static_cast<float>(nAcc) / fTo;
        for (int c = 0; c < NOut; ++c) pOut[i * NOut + c] = prev[c % NIn] + diff[c % NIn] * fFrac;
        nAcc += nFrom;
    }
    // The position and both frames go back to the members, so the next call, through this path or
    // Run, continues where this one stopped.
    m_nAcc = nAcc;
    for (int c = 0; c < NOut; ++c) {
        m_prev[static_cast<size_t>(c)] = prev[c % NIn];
        m_cur[static_cast<size_t>(c)] = cur[c % NIn];
    }
}

// Takes the fixed version for mono to mono, mono to stereo and stereo to stereo at differing
// rates. Other layouts, and equal rates, go through Run, which asks for source frames one at a
// time.
void CRateConverter::RunFrom(const float* pSrc, int nSrcChannels, float* pOut, size_t nOut)
{
    const size_t nCh = static_cast<size_t>(m_nChannels);
    if (m_nFrom != m_nTo && nSrcChannels == 1 && nCh == 1) return RunFromFixed<1, 1>(pSrc, pOut, nOut);
    if (m_nFrom != m_nTo && nSrcChannels == 1 && nCh == 2) return RunFromFixed<1, 2>(pSrc, pOut, nOut);
    if (m_nFrom != m_nTo && nSrcChannels == 2 && nCh == 2) return RunFromFixed<2, 2>(pSrc, pOut, nOut);
    Run(pOut, nOut, [&](float* pFrame, size_t) {
        MapFrame(pSrc, nSrcChannels, pFrame, m_nChannels);
        pSrc += nSrcChannels;
    });
}

namespace {

// Computes silence, noise or a sine at whatever rate is asked for, with the same value on each
// channel. Seed and phase live on between reads, so how the caller splits its reads does not
// change the noise.
class CGenerator : public CFeed {
public:
    CGenerator(EGenerator kind, double fFrequency, double fAmplitude)
        : m_kind(kind), m_fFrequency(fFrequency), m_fAmplitude(fAmplitude)
    {
    }
    void Read(float* pOut, size_t nFrames, int nRate, int nChannels) override
    {
        const size_t nCh = static_cast<size_t>(nChannels);
        if (m_kind == EGenerator::Silence) {
            std::fill(pOut, pOut + nFrames * nCh, 0.0f);
        } else if (m_kind == EGenerator::Noise) {
            uint32_t nSeed = m_nSeed;
            for (size_t i = 0; i < nFrames; ++i) {
                nSeed = nSeed * 1664525u + 1013904223u;
                // The upper 24 bits of the seed divided by 2^23 lie in [0, 2); less 1 that is [-1,
                // 1), scaled by the amplitude.
                const float v = static_cast<float>(m_fAmplitude * ((static_cast<double>(nSeed >> 8) / 8388608.0) - 1.0));
                for (size_t c = 0; c < nCh; ++c) pOut[i * nCh + c] = v;
            }
            m_nSeed = nSeed;
        } else {
            for (size_t i = 0; i < nFrames;) {
                // The two-term recursion sin((n+1)w) = 2 cos(w) sin(nw) - sin((n-1)w), restarted from the exact
                // phase every 4096 samples so that rounding cannot build up.
                if (nRate != m_nRate || m_nSinceExact == 4096) Restart(nRate);
                // A run stops at the end of the read or at the next restart, whichever comes
                // first. From a fresh start 10000 frames are made as runs of 4096, 4096 and 1808.
                const size_t nRun = std::min(nFrames - i, static_cast<size_t>(4096 - m_nSinceExact));
                double fPrev = m_fPrev, fCur = m_fCur;
                const double fCoef = m_fCoef, fAmp = m_fAmplitude;
                for (size_t k = 0; k < nRun; ++k, ++i) {
                    const float v = static_cast<float>(fAmp * fCur);
                    const double fNext = fCoef * fCur - fPrev;
                    fPrev = fCur;
                    fCur = fNext;
                    for (size_t c = 0; c < nCh; ++c) pOut[i * nCh + c] = v;
                }
                m_fPrev = fPrev;
                m_fCur = fCur;
                // The phase is advanced once per run by the exact step. The recursion does not use
                // it; Restart does, so the tone carries on from the same point after a rate
                // change.
                m_fPhase += m_fStep * static_cast<double>(nRun);
                m_nSinceExact += static_cast<int>(nRun);
            }
        }
    }

private:
    // Sets up the recursion from the phase: m_fCur is the next sample to give out and m_fPrev the
    // one before it. The first read gets here because m_nRate starts at 0. At 1000 Hz and a rate
    // of 48000 the step is 1/48 of a turn.
    void Restart(int nRate)
    {
        m_nRate = nRate;
        m_fStep = 2.0 * M_PI * m_fFrequency / nRate;
        // Keeps the phase within one turn, as the sine loses precision with large arguments.
        m_fPhase = std::fmod(m_fPhase, 2.0 * M_PI);
        m_fCoef = 2.0 * std::cos(m_fStep);
        m_fPrev = std::sin(m_fPhase - m_fStep);
        m_fCur = std::sin(m_fPhase);
        m_nSinceExact = 0;
    }

    EGenerator m_kind;
    double m_fFrequency;
    double m_fAmplitude;
    double m_fPhase = 0.0, m_fStep = 0.0, m_fCoef = 0.0, m_fPrev = 0.0, m_fCur = 0.0;
    int m_nRate = 0;
    int m_nSinceExact = 0;
    // A fixed start, so each new noise generator gives the same sequence.
    uint32_t m_nSeed = 12345;
};

} // namespace

std::shared_ptr<CFeed> MakeGenerator(EGenerator kind, double fFrequency, double fAmplitude)
{
    return std::make_shared<CGenerator>(kind, fFrequency, fAmplitude);
}

void CSampleFeed::Read(float* pOut, size_t nFrames, int nRate, int nChannels)
{
    m_converter.Configure(m_nRate, nRate, nChannels);
    m_native.resize(static_cast<size_t>(m_nChannels));
    m_converter.Run(pOut, nFrames, [&](float* pFrame, size_t) {
        // Next leaves the buffer as it was when it has nothing, so without the fill the last frame
        // would be repeated. The read goes on, and a FIFO that is filled again is heard again.
        if (!Next(m_native.data())) std::fill(m_native.begin(), m_native.end(), 0.0f);
        MapFrame(m_native.data(), m_nChannels, pFrame, nChannels);
    });
}

// Counts samples, not frames, as Pending does. The lock lets one thread push while another reads.
void CFifoFeed::Push(const int16_t* pSamples, size_t nSamples)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_samples.insert(m_samples.end(), pSamples, pSamples + nSamples);
}

size_t CFifoFeed::Pending() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_samples.size();
}

bool CFifoFeed::Next(float* pFrame)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Takes whole frames only: a lone left sample waits until its partner is pushed, so the
    // channels cannot change places.
    if (m_samples.size() < static_cast<size_t>(m_nChannels)) return false;
    for (int c = 0; c < m_nChannels; ++c) {
        pFrame[c] = m_samples.front();
        m_samples.pop_front();
    }
    return true;
}

namespace {
// About 85 ms at 48000 Hz: a read every few capture blocks, at most 64 KiB in hand.
constexpr size_t kStreamBlockFrames = 4096;
// An empty WAV input (no samples, or a stream that is not open) still converts like any feed: to silence.
int UsableRate(int nRate) { return nRate > 0 ? nRate : 8000; }
int UsableChannels(int nChannels) { return nChannels > 0 ? nChannels : 1; }
} // namespace

// Holds the whole sound as a single block, with no stream behind it.
CWavFeed::CWavFeed(WavData wav, bool bLoop)
    : CSampleFeed(UsableRate(wav.nSampleRate), UsableChannels(wav.nChannels)), m_block(std::move(wav.samples)),
      m_bLoop(bLoop)
{
    // Rounds down, so samples that do not fill a last frame are not played.
    m_nBlockFrames = m_block.size() / static_cast<size_t>(m_nChannels);
}

// The base class is initialised before the members, so rate and channels are read from stream
// before it is moved away; the length has to come from m_pStream.
CWavFeed::CWavFeed(CWavStream stream, bool bLoop)
    : CSampleFeed(UsableRate(stream.SampleRate()), UsableChannels(stream.Channels())),
      m_pStream(std::make_unique<CWavStream>(std::move(stream))),
      m_block(kStreamBlockFrames * static_cast<size_t>(m_nChannels)), m_nStreamFrames(m_pStream->Frames()),
      m_bLoop(bLoop)
{
}

bool CWavFeed::Next(float* pFrame)
{
    if (m_nAt >= m_nBlockFrames && !NextBlock()) return false;
    const size_t nCh = static_cast<size_t>(m_nChannels);
    for (size_t c = 0; c < nCh; ++c) pFrame[c] = m_block[m_nAt * nCh + c];
    ++m_nAt;
    return true;
}

// Refills m_block from the file, or starts it again when looping; false at the end.
bool CWavFeed::NextBlock()
{
    if (!m_pStream) {
        // Looping an empty block must end here, or Next would read a sample that does not exist.
        if (!m_bLoop || m_nBlockFrames == 0) return false;
        m_nAt = 0;
        return true;
    }
    if (m_nStreamAt >= m_nStreamFrames) {
        if (!m_bLoop || m_nStreamFrames == 0) return false;
        m_nStreamAt = 0;
    }
    // 10000 frames are read as 4096, 4096 and 1808. A looping file then starts again within the
    // same call, without a gap.
    const size_t nWant = static_cast<size_t>(std::min<uint64_t>(kStreamBlockFrames, m_nStreamFrames - m_nStreamAt));
    const size_t nRead = m_pStream->ReadFrames(m_nStreamAt, m_block.data(), nWant);
    // A file cut after it was opened ends where its data now ends.
    if (nRead < nWant) m_nStreamFrames = m_nStreamAt + nRead;
    m_nBlockFrames = nRead;
    m_nStreamAt += nRead;
    m_nAt = 0;
    // False also covers a read that gave nothing. The length was cut to this position above, so
    // the next call of a looping feed starts again at frame 0, or gives up if no frames are left.
    return nRead > 0;
}

} // namespace vsound
