// The jitter buffer's statistics record.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/jitter/jitter_ex.h"
#include "platform/win/clock.h"

// While the node is stopped the caller's record is left untouched, not zeroed.
int32_t CJitterEx::GetStat(JitterStat* pStat)
{
    if (pStat == nullptr) return RES_OK;
    CAutoLock lock(&m_cs);
    if (!m_bRunning) return RES_OK;
    std::memset(pStat, 0, sizeof(*pStat));
    // The first minute of frames is not reported.
    if (m_stat.nReceived < (1000 / m_delay.nFrameMs) * 60) return RES_OK;
    FillStat(pStat, timeGetTime());
    KXLog("[INFO] Ulbar CJitterEx: GetStat [Jitter len=%d, BreakCount=%d\n", pStat->nJitterLenMs,
          pStat->nBreakCount);
    return RES_OK;
}

int32_t CJitterEx::PlayedNow() const
{
    // The stretch being played is added to the booked total: with 30 booked, oldest 100 and read
    // position 150, the result is 80. Concealed positions count too, since they advance the read
    // position.
    int64_t nCurrent = m_nState == kPlaying && m_nReadPos > m_nOldest && m_nOldest >= 0 ? m_nReadPos - m_nOldest : 0;
    return static_cast<int32_t>(std::min<int64_t>(m_stat.nPlayed + nCurrent, INT32_MAX));
}

int32_t CJitterEx::LostRaw() const
{
    // With 5 frames buffered, 100 positions played and 98 frames received, 7 are lost. A gap ahead
    // of the read position is not counted until play-out passes it.
    return m_nState == kPlaying ? m_ring.GetCount() + PlayedNow() - m_stat.nReceived : m_stat.nLostAtReset;
}

int32_t CJitterEx::LostNow() const
{
    return std::max(LostRaw(), 0);
}

// Works on copies of the histograms, so asking for statistics does not end a run in progress.
void CJitterEx::FillStat(JitterStat* pStat, uint32_t nNowMs) const
{
    const JitterCounters& c = m_stat;
    const int32_t nBuffered = m_ring.GetCount();
    pStat->nLate = pStat->nLate2 = c.nLate;
    pStat->nTrimmed = pStat->nTrimmed2 = c.nTrimmed;
    pStat->nMeasuredDelay = MeasuredDelay(nNowMs);
    std::copy(std::begin(c.anArrivalInterval), std::end(c.anArrivalInterval), pStat->anArrivalInterval);
    pStat->nDiscarded = c.nDiscarded;

    // The runs in progress count as if they ended now.
    std::copy(std::begin(c.anConcealRun), std::end(c.anConcealRun), pStat->anConcealRun);
    if (m_nConcealRun > 0) ++pStat->anConcealRun[ConcealRunBucket(m_nConcealRun)];
    pStat->nConcealed = m_nConcealRun;
    // Bucket i stands for runs of i + 1 positions. The sum uses the stored histogram, as the copy
    // already holds the current run: two runs of 1, one of 2 and a current run of 3 give 7.
    for (int i = 0; i < kJitterRunBuckets; ++i) pStat->nConcealed += (i + 1) * c.anConcealRun[i];
    std::copy(std::begin(c.anBreakRun), std::end(c.anBreakRun), pStat->anBreakRun);
    if (m_nBreakRun > 0) ++pStat->anBreakRun[BreakRunBucket(m_nBreakRun)];
    pStat->nBreakFrames = c.nBreakFrames + m_nBreakRun;
    // This sum takes the copy, so a break in progress is included.
    pStat->nBreakCount = std::accumulate(std::begin(pStat->anBreakRun), std::end(pStat->anBreakRun), 0) +
                         c.anResets[static_cast<int32_t>(JitterResetReason::NoResync)];

    const int32_t nPlayed = PlayedNow();
    pStat->nPlayed = nPlayed;
    pStat->nLost = LostNow();
    pStat->fLossRatio = nPlayed > 0 ? static_cast<float>(pStat->nLost) / static_cast<float>(nPlayed) : 0.0f;
    // A renderer holding 60 ms plus 10 buffered frames of 20 ms gives 260 ms. A renderer value
    // outside 20 to 1000 ms yields 0.
    pStat->nJitterLenMs =
        m_bDataSeen && m_nRendererMs >= 20 && m_nRendererMs <= 1000 ? m_nRendererMs + nBuffered * m_delay.nFrameMs : 0;
    pStat->nReceivedNet = c.nReceived - nBuffered;
    // A late run still open counts as the event that ProcessInput will book when it ends.
    pStat->nDropEvents = c.nDropEvents + (m_nLateRun > 0 ? 1 : 0);
    std::copy(std::begin(c.anLateness), std::end(c.anLateness), pStat->anLateness);
    pStat->nResets = c.nResets;
    pStat->nSkipped = c.nSkipped;
    pStat->nLossBurstResets = c.anResets[static_cast<int32_t>(JitterResetReason::LossBurst)];
    pStat->nDiscardedNet = c.nDiscarded - c.nDroppedByResets;
    pStat->nReceivedType1 = c.nReceivedType1;
    pStat->nHandedOutType1 = c.nHandedOutType1;
}
