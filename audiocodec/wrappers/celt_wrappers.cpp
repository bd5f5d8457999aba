/*
 * Joins the held-buffer interface to the CELT coders. Create returns a wrapper only when its coder
 * is ready, and the output calls read the held frame, run the coder and release the frame. A rate
 * change only alters the size asked for from the next frame on.
 */
#include "audiocodec/wrappers/celt_wrappers.h"

#include <memory>
#include <new>

#include "comp/libKXEng/base/log.h"

CCELTEnc::CCELTEnc(int nSampleRate, int nChannels, int nBitRate)
    : m_nSampleRate(nSampleRate), m_nChannels(nChannels), m_nEncodedSize(CeltEncodedSize(nBitRate))
{
}

CCELTEnc* CCELTEnc::Create(int nSampleRate, int nChannels, int nBitRate)
{
    // The unique_ptr frees the wrapper when Init fails; release() hands a ready one to the caller,
    // who then owns it.
    std::unique_ptr<CCELTEnc> pEnc(new (std::nothrow) CCELTEnc(nSampleRate, nChannels, nBitRate));
    if (pEnc == nullptr) return nullptr;
    bool bReady = pEnc->m_coder.Init(nSampleRate, nChannels);
    KXLog("[INFO] CCELTEnc: Create [SampleRate=%d, Ch=%d, BitRate=%d, EncodedSize=%d]\n", nSampleRate, nChannels,
          nBitRate, pEnc->m_nEncodedSize);
    return bReady ? pEnc.release() : nullptr;
}

int CCELTEnc::GetEncoded(void* pOut, int nCapacity)
{
    const uint8_t* pData = nullptr;
    int nLen = 0;
    if (!m_input.GetPayload(&pData, &nLen) || pOut == nullptr || nCapacity <= 0) return 0;
    int nBytes = m_coder.Encode(pData, nLen, m_nEncodedSize, pOut, nCapacity);
    // Released even when the coder gave 0, so a frame of the wrong size is dropped, not tried
    // again.
    m_input.Release();
    return nBytes;
}

int CCELTEnc::SetBitRate(int nBitRate)
{
    // The coder is not reopened and keeps its state: going from 64000 to 32000 changes the frames
    // from 160 to 80 bytes.
    m_nEncodedSize = CeltEncodedSize(nBitRate);
    KXLog("[INFO] CCELTEnc: SetBitRate [SampleRate=%d, Ch=%d, BitRate=%d, EncodedSize=%d]\n", m_nSampleRate,
          m_nChannels, nBitRate, m_nEncodedSize);
    return 0;
}

CCeltDec* CCeltDec::Create(int nSampleRate, int nChannels)
{
    std::unique_ptr<CCeltDec> pDec(new (std::nothrow) CCeltDec());
    if (pDec == nullptr || !pDec->m_coder.Init(nSampleRate, nChannels)) return nullptr;
    return pDec.release();
}

int CCeltDec::GetFrame(void* pOut, int nCapacity)
{
    if (!m_input.IsHeld()) return 0;
    const uint8_t* pData = nullptr;
    int nLen = 0;
    // The result can be ignored: a lost or empty frame sets null and 0, which Decode takes as a
    // request to conceal.
    m_input.GetReceivedPayload(&pData, &nLen);
    int nBytes = m_coder.Decode(pData, nLen, pOut, nCapacity);
    // A room too small for a frame gives 0 and keeps the input for another call.
    if (nBytes > 0) m_input.Release();
    return nBytes;
}
