/*
 * Codes and decodes one mono PCM frame per call through a single Speex encoder or decoder. An
 * input is coded at once and its result waits in the encoder until GetEncoded fetches it, with
 * m_bEncoded marking that wait. On the decoding side SetPayload only loads the bytes, and the
 * decoding itself happens in GetFrame. Create builds and initialises either class and hands the
 * caller an object to own.
 */
#include "audiocodec/speex/speex_mono.h"

#include <memory>
#include <new>

#include "audiocodec/speex/speex_quality.h"
#include "comp/libKXEng/base/log.h"

CSXMonoEnc* CSXMonoEnc::Create(int nSampleRate, int nBitRate)
{
    std::unique_ptr<CSXMonoEnc> pEnc(new (std::nothrow) CSXMonoEnc(nSampleRate));
    if (pEnc == nullptr || !pEnc->Init(nBitRate)) return nullptr;
    return pEnc.release();
}

bool CSXMonoEnc::Init(int nBitRate)
{
    // The sample rate picks the table: 16000 bit/s gives quality 8 at 8000 Hz but 4 at 16000 Hz.
    int nQuality = SpeexMonoQuality(nBitRate, m_nSampleRate);
    KXLog("[INFO] CSXMonoEnc: Init [SampleRate=%d, BitRate=%d, Q=%d]\n", m_nSampleRate, nBitRate, nQuality);
    return m_encoder.Init(m_nSampleRate, nQuality);
}

void CSXMonoEnc::EncodeFrame(const uint8_t* pPcm, int nBytes)
{
    // A sample takes two bytes, so 160 samples need exactly 320. A rejected input also clears the
    // flag, which gives up an earlier frame not yet fetched.
    m_bEncoded = pPcm != nullptr && nBytes == m_encoder.FrameSamples() * 2;
    if (m_bEncoded) m_encoder.EncodeFrame(reinterpret_cast<const int16_t*>(pPcm));
}

int CSXMonoEnc::GetEncoded(void* pOut, int nCapacity)
{
    // A frame larger than nCapacity stays pending, so a later call with more room can still fetch
    // it.
    if (!m_bEncoded || pOut == nullptr || m_encoder.EncodedBytes() > nCapacity) return 0;
    m_bEncoded = false;
    return m_encoder.Write(static_cast<uint8_t*>(pOut));
}

int CSXMonoEnc::Flush()
{
    m_encoder.Reset();
    return 0;
}

int CSXMonoEnc::SetBitRate(int nBitRate)
{
    int nQuality = SpeexMonoQuality(nBitRate, m_nSampleRate);
    KXLog("[INFO] CSXMonoEnc: SetBitRate [SampleRate=%d, BitRate=%d, Q=%d]\n", m_nSampleRate, nBitRate, nQuality);
    m_encoder.SetQuality(nQuality);
    return 0;
}

CSpxMonoDec* CSpxMonoDec::Create(int nSampleRate)
{
    std::unique_ptr<CSpxMonoDec> pDec(new (std::nothrow) CSpxMonoDec());
    if (pDec == nullptr || !pDec->m_decoder.Init(nSampleRate, true)) return nullptr;
    return pDec.release();
}

void CSpxMonoDec::SetPayload(const uint8_t* pData, int nLen) { m_decoder.Load(pData, nLen); }

int CSpxMonoDec::GetFrame(void* pOut, int nCapacity)
{
    int nBytes = m_decoder.FrameSamples() * 2;
    // Checked before decoding, so a refused call does not advance the decoder.
    if (pOut == nullptr || nCapacity < nBytes) return 0;
    m_decoder.DecodeFrame(static_cast<int16_t*>(pOut));
    return nBytes;
}

int CSpxMonoDec::Flush()
{
    m_decoder.Reset();
    return 0;
}
