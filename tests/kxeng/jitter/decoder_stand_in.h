// The decoder node between a jitter buffer and a render leaf, reduced to what the renderer sees: one full PCM
// frame per frame or concealment request (its samples name the frame's index), the request's attributes passed
// down and DBF_NODATA passed up as the graph does. It notes each handed-out frame's play-out delay. As the
// enhanced aacPlus decoder it makes two 20 ms blocks of each (40 ms) frame and, while it holds the second, tells
// the jitter buffer with event 2 that it needs no frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "comp/libKXEng/jitter/jitter_ex.h"
#include "tests/devices/support/fake_notify.h"
#include "tests/kxeng/jitter/jitter_driver.h"

namespace jittertest {

constexpr int32_t kFrameMs = 20;
constexpr int32_t kPcmFrameBytes = 3840; // 20 ms at the render leaf's 48000 Hz stereo
constexpr int16_t kConcealedSample = -7;

// A frame's samples name its index; a concealed frame has its own value.
inline int16_t SampleOf(int64_t nIndex) { return static_cast<int16_t>(nIndex % 30000 + 1); }

class CDecoderStandIn : public devtest::CFakeNotify {
public:
    explicit CDecoderStandIn(CJitterEx* pJitter) : m_pJitter(pJitter) {}

    int32_t PullInput(int32_t, CDatBuf* pBuf, int32_t) override
    {
        CDatBuf* pReq = nullptr;
        CDatBlk* pBlk = nullptr;
        if (!CDatBuf::Create(&pReq)) return RES_FAIL;
        CDatBlk::Create(&pBlk, 512);
        pReq->AttachDatBlk(pBlk, 0, 512);
        pReq->CopyProps(pBuf);
        const int32_t nRes = m_pJitter->ProcessOutput(0, pReq);
        const uint32_t nFlags = pReq->GetFlags();
        const int64_t nIndex = pReq->GetSeqValue() / kIndexUnits;
        int32_t nQueuedMs = 0;
        pBuf->GetUID(&nQueuedMs, nullptr);
        pReq->Release();

        if (nFlags & DBF_NODATA) pBuf->AddFlags(DBF_NODATA);
        if (bTwoBlocksPerFrame && m_bHolding && nRes == RES_OK && nFlags == DBF_NOTNEED) {
            m_bHolding = false;
            m_pJitter->OnEvent(0, 2, 0, 0);
            return FillPcm(pBuf, m_nHeldIndex, m_bHeldConcealed);
        }
        const bool bPcm = nRes == RES_OK && (nFlags & (DBF_EOS | DBF_NOTNEED)) == 0;
        if (!bPcm) {
            pBuf->SetLength(0);
            return nRes;
        }
        const bool bConcealed = (nFlags & DBF_LOST) != 0;
        if (!bConcealed) {
            m_delays.push_back(m_nNowMs + nQueuedMs - (fnSentAtMs ? fnSentAtMs(nIndex) : nIndex * kFrameMs));
            m_times.push_back(m_nNowMs);
            m_indexes.push_back(nIndex);
        }
        if (bTwoBlocksPerFrame) {
            m_bHolding = true;
            m_nHeldIndex = nIndex;
            m_bHeldConcealed = bConcealed;
            m_pJitter->OnEvent(0, 2, 1, 0);
        }
        pBuf->AddFlags(nFlags & DBF_FIRST);
        return FillPcm(pBuf, nIndex, bConcealed);
    }

    // Enhanced aacPlus: two blocks of each frame.
    bool bTwoBlocksPerFrame = false;

    void SetNowMs(int64_t nNowMs) { m_nNowMs = nNowMs; }
    // When the frame with an index was sent (on the clock of SetNowMs); unset: index × 20 ms.
    std::function<int64_t(int64_t)> fnSentAtMs;
    // Play-out delay of each frame handed out (when it will sound minus when it was sent), when it was handed
    // out, and its index.
    const std::vector<int64_t>& Delays() const { return m_delays; }
    const std::vector<int64_t>& Times() const { return m_times; }
    const std::vector<int64_t>& Indexes() const { return m_indexes; }

private:
    static int32_t FillPcm(CDatBuf* pBuf, int64_t nIndex, bool bConcealed)
    {
        pBuf->SetLength(kPcmFrameBytes);
        uint8_t* pData = nullptr;
        int32_t nLen = 0;
        pBuf->GetData(&nLen, &pData);
        std::fill_n(reinterpret_cast<int16_t*>(pData), nLen / 2, bConcealed ? kConcealedSample : SampleOf(nIndex));
        pBuf->SetUID(0, 0);
        return RES_OK;
    }

    CJitterEx* m_pJitter;
    // The second block of the frame decoded last is held.
    bool m_bHolding = false;
    int64_t m_nHeldIndex = -1;
    bool m_bHeldConcealed = false;
    int64_t m_nNowMs = 0;
    std::vector<int64_t> m_delays;
    std::vector<int64_t> m_times;
    std::vector<int64_t> m_indexes;
};

} // namespace jittertest
