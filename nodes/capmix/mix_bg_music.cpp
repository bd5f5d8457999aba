#include "nodes/capmix/mix_bg_music.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "nodes/common/pcm_match.h"

int32_t CMixBackgroundMusic::QueueIn(CDatBuf* pBuf)
{
    if (pBuf == nullptr) return RES_OK;
    CRefHolder<CParStrmType> type;
    pBuf->GetStrmType(type.Put());
    if (!type) return RES_FAIL;
    CAutoLock lock(&m_cs);
    if (SameRateAndChannels(type.Get(), m_format.Get())) {
        m_queue.Push(pBuf);
    } else {
        KXLog("[Info][CMixBackgroundMusic]: The format does not Match, Queue-In Failed\n");
    }
    if (m_queue.GetCount() > kMaxQueued) Advance();
    return RES_OK;
}

void CMixBackgroundMusic::ReleaseCurrent()
{
    m_current.Release();
    m_pRead = nullptr;
    m_nFrameStart = 0;
    m_nBytesLeft = 0;
}

int64_t CMixBackgroundMusic::FilledDuration() const
{
    if (!m_format || m_format->GetBlockAlign() <= 0) return 0;
    const int32_t nAlign = m_format->GetBlockAlign();
    // samples x (10^7 / g) / (rate / g): exact in 64 bits for every rate, the same value as in 32 bits where
    // that does not overflow.
    return int64_t{m_nFilled / nAlign} * m_format->GetRateDen() / m_format->GetRateNum();
}

void CMixBackgroundMusic::Advance()
{
    ReleaseCurrent();
    if (m_queue.Pop(m_current.Put()) != RES_OK || !m_current) return;
    int32_t nLen = 0;
    uint8_t* pData = nullptr;
    m_current->GetData(&nLen, &pData);
    m_pRead = pData;
    m_nBytesLeft = pData != nullptr ? nLen : 0;
    m_nFrameStart = m_current->GetTimestamp() - FilledDuration();
}

int32_t CMixBackgroundMusic::GetFrame(int64_t nTime, uint8_t* pDst, int32_t nDstBytes)
{
    CAutoLock lock(&m_cs);
    if (pDst == nullptr || m_queue.GetCount() == 0 || m_pFrame == nullptr || nDstBytes < m_nFrameBytes)
        return RES_FAIL;

    // Line the current buffer up with the microphone frame.
    const int64_t nTolerance = m_bFirstAlign ? kFirstTolerance : kTolerance;
    for (;;) {
        if (!m_current) Advance();
        if (!m_current) return RES_FAIL;
        const int64_t nAhead = m_nFrameStart - nTime;
        if (nAhead > nTolerance) {
            // Running ahead: taken at once when in step, else only after three refused frames.
            if (m_bInStep || m_nWaitCount > 2) break;
            ++m_nWaitCount;
            m_bInStep = false;
            return RES_FAIL;
        }
        if (-nAhead <= nTolerance) {
            m_bFirstAlign = false;
            break;
        }
        // Lagging too far: this buffer is of no use any more.
        m_bInStep = false;
        m_bFirstAlign = false;
        m_nWaitCount = 0;
        ReleaseCurrent();
    }
    m_nWaitCount = 0;
    m_bInStep = true;

    while (m_nFilled < m_nFrameBytes) {
        if (!m_current || m_nBytesLeft <= 0) {
            Advance();
            if (!m_current) return RES_FAIL;
        }
        const int32_t nCopy = std::min(m_nFrameBytes - m_nFilled, m_nBytesLeft);
        memcpy(m_pFrame.get() + m_nFilled, m_pRead, static_cast<size_t>(nCopy));
        m_pRead += nCopy;
        m_nFilled += nCopy;
        m_nBytesLeft -= nCopy;
    }
    memcpy(pDst, m_pFrame.get(), static_cast<size_t>(m_nFrameBytes));
    m_nFilled = 0;

    // The rest of the current buffer starts the next frame. A rest longer than a frame (a buffer longer than
    // 20 ms) stays where it is: the next fill reads it from the buffer, which stays current.
    if (m_nBytesLeft > 0 && m_nBytesLeft <= m_nFrameBytes) {
        memcpy(m_pFrame.get(), m_pRead, static_cast<size_t>(m_nBytesLeft));
        m_nFilled = m_nBytesLeft;
        m_nBytesLeft = 0;
    }
    return RES_OK;
}

int32_t CMixBackgroundMusic::PopRaw(CDatBuf** ppBuf)
{
    if (ppBuf == nullptr) return RES_NULLPOINTER;
    CAutoLock lock(&m_cs);
    return m_queue.Pop(ppBuf) == RES_OK && *ppBuf != nullptr ? RES_OK : RES_NO_MORE_ITEMS;
}

void CMixBackgroundMusic::Reset()
{
    CAutoLock lock(&m_cs);
    m_queue.Clear();
    ReleaseCurrent();
    m_bFirstAlign = true;
    m_pFrame.reset();
    m_nFrameBytes = 0;
    m_nFilled = 0;
    m_bInStep = false;
    m_nWaitCount = 0;
}

int32_t CMixBackgroundMusic::SetFormat(CPCMStrmType* pType)
{
    CAutoLock lock(&m_cs);
    Reset();
    m_format.Assign(pType);
    if (!m_format) return RES_FAIL;
    m_nFrameBytes = std::max(m_format->GetFrameBytes(), 0);
    m_nFilled = 0;
    m_pFrame.reset(new (std::nothrow) uint8_t[static_cast<size_t>(m_nFrameBytes)]);
    if (m_pFrame != nullptr) return RES_OK;
    m_nFrameBytes = 0;
    return RES_FAIL;
}
