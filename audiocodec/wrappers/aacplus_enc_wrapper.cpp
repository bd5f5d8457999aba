/*
 * Encodes 20 ms PCM frames to enhanced aacPlus, holding one input at a time and giving output only
 * when the coder completes a frame. SetInput stores the frame and GetEncoded feeds it to the
 * coder. End of stream, Flush and a new bit rate all go through RecreateCoder, which discards PCM
 * the old coder had staged. A failed restart sets m_nFailed, and no method here clears it.
 */
#include "audiocodec/wrappers/aacplus_enc_wrapper.h"

#include <cstring>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"

CEAACPLUSEnc::CEAACPLUSEnc(int nSampleRate, int nChannels, int nBitRate)
    : m_nSampleRate(nSampleRate), m_nChannels(nChannels), m_nBitRate(nBitRate),
      m_nInputBytes(static_cast<int>(static_cast<unsigned>(nSampleRate) * static_cast<unsigned>(nChannels) * 40u /
                                     1000u))
{
    // The lock must exist before any public method runs; the constructor itself creates the coder
    // without taking it.
    InitializeCriticalSection(&m_cs);
    if (!RecreateCoder(nBitRate)) {
        KXLog("[Error][CEAACPLUSEnc::Constructor]: Failed to create encoder.\n");
        m_nFailed = -1;
    }
}

CEAACPLUSEnc::~CEAACPLUSEnc()
{
    m_pCoder.reset();
    m_input.Release();
    // Deleted last, after the members it guards have been released.
    DeleteCriticalSection(&m_cs);
}

bool CEAACPLUSEnc::RecreateCoder(int nBitRate)
{
    // The old coder is released before the new one opens, so a failure leaves m_pCoder null and
    // callers must set m_nFailed.
    m_pCoder.reset();
    m_pCoder = audiocodec::OpenEncoder(audiocodec::kCoderEaacPlus, m_nSampleRate, nBitRate, m_nChannels);
    return m_pCoder != nullptr;
}

int CEAACPLUSEnc::SetInput(CDatBuf* pBuf)
{
    CAutoLock lock(&m_cs);
    if (m_nFailed != 0) return -1;
    m_input.Hold(pBuf);
    return 0;
}

int CEAACPLUSEnc::GetEncoded(void* pOut, int nCapacity)
{
    CAutoLock lock(&m_cs);
    if (m_nFailed != 0) {
        KXLog("[Error][CEAACPLUSEnc::GetEncoded]: Failed to get encoder ptr.\n");
        return 0;
    }
    if (pOut == nullptr || nCapacity <= 0) return 0;
    std::memset(pOut, 0, static_cast<size_t>(nCapacity));
    // Tested before the length, so an end-of-stream frame needs no PCM.
    if (m_input.HasFlag(DBF_EOS)) {
        if (!RecreateCoder(m_nBitRate)) {
            KXLog("[Error][CEAACPLUSEnc::GetEncoded]: Failed to reset when dbf_eos received.\n");
            m_nFailed = -1;
            return -1;
        }
        m_input.Release();
        return 0;
    }
    const uint8_t* pData = nullptr;
    int nLen = 0;
    if (!m_input.GetPayload(&pData, &nLen) || nLen != m_nInputBytes) return 0;
    // Passes the room in and receives the encoded size, which is 0 while the coder is still
    // collecting input.
    int nBytes = nCapacity;
    if (!m_pCoder->Encode(pData, nLen, pOut, &nBytes)) nBytes = 0;
    // Released even when encoding failed, so the same frame is not tried twice.
    m_input.Release();
    return nBytes;
}

int CEAACPLUSEnc::Flush()
{
    CAutoLock lock(&m_cs);
    if (m_nFailed != 0) return -1;
    if (!RecreateCoder(m_nBitRate)) {
        m_nFailed = -1;
        return -1;
    }
    return 0;
}

int CEAACPLUSEnc::SetBitRate(int nBitRate)
{
    CAutoLock lock(&m_cs);
    // Comes before the failure check, so asking for the current rate returns 0 even on a failed
    // wrapper.
    if (nBitRate == m_nBitRate) return 0;
    if (m_nFailed != 0 || !RecreateCoder(nBitRate)) {
        m_nFailed = -1;
        return -1;
    }
    // Stored only after the restart succeeded; later restarts in Flush and GetEncoded reuse this
    // rate.
    m_nBitRate = nBitRate;
    KXLog("[INFO] CEAACPLUSEnc: SetBitRate [SampleRate=%d, Ch=%d, BitRate=%d]\n", m_nSampleRate, m_nChannels,
          m_nBitRate);
    return 0;
}

bool CEAACPLUSEnc::IsFailed() const
{
    CAutoLock lock(&m_cs);
    return m_nFailed != 0;
}

int CEAACPLUSEnc::GetMaxFrameBytes() const
{
    CAutoLock lock(&m_cs);
    return m_nFailed != 0 ? 0 : kMaxFrameBytes;
}
