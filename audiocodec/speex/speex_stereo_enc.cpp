/*
 * Encodes interleaved stereo PCM into Speex frames in three ways: mid and side, left and right, or
 * one downmixed signal with intensity data. CSpeexPairEnc holds the common path for the first two:
 * check the length, Split into two buffers, run both encoders, then write both results as one
 * frame. Its subclasses supply only the split and the qualities. CSXISEnc follows the same input
 * and output rules with a single encoder. In each class a coded frame waits behind m_bEncoded
 * until it is fetched or the next input replaces it.
 */
#include "audiocodec/speex/speex_stereo_enc.h"

#include <cstring>
#include <memory>
#include <new>

#include "audiocodec/speex/speex_frame.h"
#include "comp/libKXEng/base/log.h"

// Kept apart from the constructor because Qualities is pure virtual there; Create calls this once
// the derived object is complete.
bool CSpeexPairEnc::Init(int nBitRate)
{
    SpeexMidSideQuality quality = Qualities(nBitRate, true);
    return m_a.Init(m_nSampleRate, quality.nMid) && m_b.Init(m_nSampleRate, quality.nSide);
}

void CSpeexPairEnc::EncodeFrame(const uint8_t* pPcm, int nBytes)
{
    int nSamples = m_a.FrameSamples();
    // Two channels of two bytes each: 160 samples per channel make 640 bytes. The exact match also
    // keeps Split within the sample buffers.
    m_bEncoded = pPcm != nullptr && nBytes == nSamples * 2 * 2;
    if (!m_bEncoded) return;
    Split(reinterpret_cast<const int16_t*>(pPcm), m_samplesA, m_samplesB, nSamples);
    m_a.EncodeFrame(m_samplesA);
    m_b.EncodeFrame(m_samplesB);
}

int CSpeexPairEnc::GetEncoded(void* pOut, int nCapacity)
{
    if (!m_bEncoded) return 0;
    int nBytes = WriteTwoPartFrame(m_a, m_b, static_cast<uint8_t*>(pOut), nCapacity);
    // A result of 0 leaves the frame pending, so the caller can try again with a larger buffer.
    if (nBytes > 0) m_bEncoded = false;
    return nBytes;
}

int CSpeexPairEnc::Flush()
{
    m_a.Reset();
    m_b.Reset();
    return 0;
}

int CSpeexPairEnc::SetBitRate(int nBitRate)
{
    // The two qualities can move separately: at 8000 Hz, going from 40000 to 36000 bit/s changes
    // {10, 8} to {10, 6}, which lowers only the side.
    SpeexMidSideQuality quality = Qualities(nBitRate, false);
    m_a.SetQuality(quality.nMid);
    m_b.SetQuality(quality.nSide);
    return 0;
}

CSXMSEnc* CSXMSEnc::Create(int nSampleRate, int nBitRate)
{
    std::unique_ptr<CSXMSEnc> pEnc(new (std::nothrow) CSXMSEnc(nSampleRate));
    if (pEnc == nullptr || !pEnc->Init(nBitRate)) return nullptr;
    return pEnc.release();
}

SpeexMidSideQuality CSXMSEnc::Qualities(int nBitRate, bool bInit)
{
    SpeexMidSideQuality quality = SpeexMidSideQualities(nBitRate, m_nSampleRate);
    // bInit affects just the log text; the qualities are the same for both callers.
    KXLog(bInit ? "[INFO] CSXMSEnc: Init [SampleRate=%d, BitRate=%d, MQ=%d, SQ=%d]\n"
                : "[INFO] CSXMSEnc: SetBitRate [SampleRate=%d, BitRate=%d, MQ=%d, SQ=%d]\n",
          m_nSampleRate, nBitRate, quality.nMid, quality.nSide);
    return quality;
}

void CSXMSEnc::Split(const int16_t* pStereo, int16_t* pMid, int16_t* pSide, int n)
{
    for (int i = 0; i < n; ++i) {
        int nLeft = pStereo[2 * i];
        int nRight = pStereo[2 * i + 1];
        // Halving truncates toward zero, as the float product's conversion does.
        pMid[i] = static_cast<int16_t>((nLeft + nRight) / 2);
        // The int arithmetic cannot overflow, and halving brings the result back into 16 bits:
        // 32767 and -32768 differ by 65535, which gives 32767. An odd sum or difference loses its
        // half, so 5 and 2 become mid 3 and side 1, which decode to 4 and 2 at best.
        pSide[i] = static_cast<int16_t>((nLeft - nRight) / 2);
    }
}

CSXStereoEnc* CSXStereoEnc::Create(int nSampleRate, int nBitRate)
{
    std::unique_ptr<CSXStereoEnc> pEnc(new (std::nothrow) CSXStereoEnc(nSampleRate));
    if (pEnc == nullptr || !pEnc->Init(nBitRate)) return nullptr;
    return pEnc.release();
}

SpeexMidSideQuality CSXStereoEnc::Qualities(int nBitRate, bool bInit)
{
    // nBitRate covers both channels together: 32000 at 16000 Hz selects the 26000 row, so each
    // encoder runs at quality 4.
    int nQuality = SpeexStereoQuality(nBitRate, m_nSampleRate);
    KXLog(bInit ? "[INFO] CSXStereoEnc: Init [SampleRate=%d, BitRate=%d, Q=%d]\n"
                : "[INFO] CSXStereoEnc: SetBitRate [SampleRate=%d, BitRate=%d, Q=%d]\n",
          m_nSampleRate, nBitRate, nQuality);
    return {nQuality, nQuality};
}

void CSXStereoEnc::Split(const int16_t* pStereo, int16_t* pLeft, int16_t* pRight, int n)
{
    for (int i = 0; i < n; ++i) {
        pLeft[i] = pStereo[2 * i];
        pRight[i] = pStereo[2 * i + 1];
    }
}

CSXISEnc* CSXISEnc::Create(int nSampleRate, int nBitRate)
{
    std::unique_ptr<CSXISEnc> pEnc(new (std::nothrow) CSXISEnc(nSampleRate));
    if (pEnc == nullptr || !pEnc->Init(nBitRate)) return nullptr;
    return pEnc.release();
}

bool CSXISEnc::Init(int nBitRate)
{
    int nQuality = SpeexIntensityQuality(nBitRate, m_nSampleRate);
    KXLog("[INFO] CSXISEnc: Init [SampleRate=%d, BitRate=%d, Q=%d]\n", m_nSampleRate, nBitRate, nQuality);
    return m_encoder.Init(m_nSampleRate, nQuality);
}

void CSXISEnc::EncodeFrame(const uint8_t* pPcm, int nBytes)
{
    m_bEncoded = pPcm != nullptr && nBytes == m_encoder.FrameSamples() * 2 * 2;
    if (!m_bEncoded) return;
    // The length check above bounds this copy, which is needed because the downmix overwrites its
    // input.
    std::memcpy(m_stereo, pPcm, static_cast<size_t>(nBytes));
    m_encoder.EncodeIntensity(m_stereo);
}

int CSXISEnc::GetEncoded(void* pOut, int nCapacity)
{
    if (!m_bEncoded) return 0;
    int nBytes = WriteIntensityFrame(m_encoder, static_cast<uint8_t*>(pOut), nCapacity);
    // As in the pair encoder, the frame is given up only once it has been written.
    if (nBytes > 0) m_bEncoded = false;
    return nBytes;
}

int CSXISEnc::Flush()
{
    m_encoder.Reset();
    return 0;
}

int CSXISEnc::SetBitRate(int nBitRate)
{
    // The intensity table allows for the stereo data, so 16000 bit/s at 16000 Hz gives quality 4,
    // from the 14050 row.
    int nQuality = SpeexIntensityQuality(nBitRate, m_nSampleRate);
    KXLog("[INFO] CSXISEnc: SetBitRate [SampleRate=%d, BitRate=%d, Q=%d]\n", m_nSampleRate, nBitRate, nQuality);
    m_encoder.SetQuality(nQuality);
    return 0;
}
