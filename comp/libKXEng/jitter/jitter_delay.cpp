// How much delay the jitter buffer keeps: its delay parameters, the measured jitter, the start of play-out, and
// the limits that make it drop frames (buffer cap, reduction, speed-up, quiet skips), and the resync search.
#include <algorithm>
#include <cstdlib>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/jitter/jitter_ex.h"
#include "platform/win/clock.h"

namespace {

constexpr uint32_t kEventHistoryMs = 15000;
constexpr uint32_t kMeasureMs = 3000;
constexpr uint32_t kStartAfterMs = 3000;
constexpr uint32_t kBufferingLimitMs = 20000;
constexpr int32_t kQuietSkipEvery = 10;
constexpr int32_t kQuietSkipMax = 10;
// KeepPace skips the positions owed once the buffer holds that many frames more than it did before they were owed,
// and this many on top (the frames on their way then arrive meanwhile), and forgets them when they have not come
// this long after the last was owed.
constexpr int64_t kPaceMargin = 2;
constexpr uint32_t kPaceWaitMs = 500;

// Default-and-minimum and maximum delays (ms) of each rate class: none, low, high bit rate.
struct ClassDelays {
    int32_t nDefaultMs;
    int32_t nMaxMs;
};
constexpr ClassDelays kClassDelays[3] = {{320, 800}, {240, 600}, {360, 800}};

// Frames six fifths of n: the level the trimming and dropping aim at.
int32_t SixFifths(int32_t n) { return n * 6 / 5; }

} // namespace

int32_t CJitterEx::SetJitterDelay(int32_t nDefaultMS, int32_t nMinMS, int32_t nMaxMS)
{
    CAutoLock lock(&m_cs);
    KXLog("[INFO] Ulbar CJitterEx: SetJitterDelay [nDefaultMS=%d, nMinMS=%d, nMaxMS=%d]\n", nDefaultMS, nMinMS,
          nMaxMS);
    const int32_t f = m_delay.nFrameMs;
    m_delay.bDelaysSet = nMinMS >= 120;
    if (m_delay.bDelaysSet) {
        m_delay.nMin = nMinMS / f;
        if (nDefaultMS >= nMinMS) m_delay.nDefault = nDefaultMS / f;
    }
    if (nMaxMS >= 120 && nMaxMS <= 7999 && nMaxMS > nDefaultMS) m_delay.nMax = nMaxMS / f;
    if (m_delay.nMax < m_delay.nDefault) m_delay.nMax = m_delay.nDefault + 1000 / f;
    // A minimum above the maximum would leave no range to clamp the measured delay into.
    m_delay.nMax = std::max(m_delay.nMax, m_delay.nMin);
    m_delay.nTarget = m_delay.nDefault;
    if (nMinMS <= 260) m_delay.nRateClass = 1;
    m_delay.nBufferCapMs = (nMaxMS % 20) * 100;
    if (m_delay.bDelaysSet) AddDelaySample(nMinMS);
    return RES_OK;
}

int32_t CJitterEx::MeasuredDelay(uint32_t nNowMs) const
{
    if (m_arrivals.GetCount() == 0) return m_delay.nDefault;
    int32_t nArrivals = m_arrivals.CountRecent(nNowMs, kMeasureMs);
    int32_t nOutputs = m_outputs.CountRecent(nNowMs, kMeasureMs);
    return std::clamp(std::abs(nOutputs - nArrivals), m_delay.nMin, m_delay.nMax);
}

void CJitterEx::AddDelaySample(int64_t nDelayMs)
{
    // Host delays near the 32-bit limit must not overflow the product.
    m_samples.Add(GetTickCount64(), static_cast<int32_t>(std::clamp<int64_t>(nDelayMs, 0, INT32_MAX)));
}

void CJitterEx::ApplyClassDefaults()
{
    const ClassDelays& cls = kClassDelays[m_delay.nRateClass];
    const int32_t f = m_delay.nFrameMs;
    m_delay.nDefault = m_delay.nMin = cls.nDefaultMs / f;
    m_delay.nMax = cls.nMaxMs / f;
    AddDelaySample(static_cast<int64_t>(m_delay.nMin) * f);
    m_delay.bDelaysSet = true;
}

void CJitterEx::RescaleFrameMs(int32_t nNewFrameMs)
{
    const int32_t nOld = m_delay.nFrameMs;
    if (nNewFrameMs == nOld) return;
    for (int32_t* pn : {&m_delay.nMin, &m_delay.nDefault, &m_delay.nMax, &m_delay.nTarget})
        *pn = static_cast<int32_t>(static_cast<int64_t>(*pn) * nOld / nNewFrameMs);
    m_delay.nFrameMs = nNewFrameMs;
    const int32_t nCapacity = static_cast<int32_t>(2 * kEventHistoryMs / nNewFrameMs);
    m_arrivals.SetCapacity(nCapacity);
    m_outputs.SetCapacity(nCapacity);
}

bool CJitterEx::StartTest(uint32_t nNowMs)
{
    if (!m_bHaveFirstArrival) return false;
    const uint32_t nBuffering = nNowMs - m_nFirstArrivalMs;
    if (nBuffering > kBufferingLimitMs) {
        ResetLocked(JitterResetReason::BufferingTooLong);
        return false;
    }
    const int32_t nBuffered = m_ring.GetCount();
    if (nBuffering > kStartAfterMs && nBuffered >= 1) {
        m_samples.ClearStartTarget();
        return true;
    }
    const int32_t f = m_delay.nFrameMs;
    const int32_t nTargetMs = m_samples.UpdateStartTarget(m_delay.nRateClass == 1);
    const int32_t nNeeded = nTargetMs > 0 ? std::min(nTargetMs / f, 1000 / f) : std::min(m_delay.nMin, 30);
    // Play-out needs a frame to start from, whatever the delays say.
    if (nBuffered < std::max(nNeeded, 1)) return false;
    m_samples.ClearStartTarget();
    return true;
}

void CJitterEx::ApplyBufferCap()
{
    if (m_ring.GetCount() == 0) return;
    const int32_t f = m_delay.nFrameMs;
    const int32_t nRenderer = RendererFrames();
    int32_t nTargetLevel = SixFifths(m_delay.nTarget) - nRenderer;
    int32_t nCap = m_nCodec == kAacPlusCodec ? 50 : 100;
    if (m_delay.nBufferCapMs > 0) nCap = std::min(nCap, m_delay.nBufferCapMs / f);
    nCap -= nRenderer;
    if (nTargetLevel <= 0 || nCap <= 0 || m_ring.GetCount() < nCap) return;

    int64_t nPos = m_ring.Lowest();
    if (m_nReadPos > 0 && nPos > m_nReadPos) m_stat.nSkipped += static_cast<int32_t>(nPos - m_nReadPos);
    int32_t nReleased = 0;
    // Every buffered frame lies within one ring's span of the lowest.
    for (int32_t i = 0; i < CJitterRing::kSlots && m_ring.GetCount() > nTargetLevel; ++i) ReleaseAt(nPos++, &nReleased);
    m_nReadPos = m_ring.Lowest();
    m_nState = kPlaying;
    m_stat.nDiscarded += nReleased;
    m_stat.nTrimmed += nReleased;
    CountDropEvent(nReleased);
}

void CJitterEx::KeepPace(uint32_t nNowMs, int32_t nSilenceRun, int64_t nUnderrunMs)
{
    const int32_t f = m_delay.nFrameMs;
    if (m_bPaceBaseline) {
        // The silence the renderer played before this play-out, and its time, belong to none of its positions.
        m_bPaceBaseline = false;
        m_nOwedMs = 0;
    } else {
        // Each block of silence the renderer added since the last pull let its time go by, less the positions
        // the read position moved on meanwhile (it stands still while waiting for frames that have not come), and
        // so did each block it ran dry. A position can last two blocks (40 ms frames): the time is kept in ms.
        const int64_t nSilenceMs = (static_cast<int64_t>(nSilenceRun) - m_nLastSilenceRun) * kRendererBlockMs;
        const int64_t nOwedMs = std::max<int64_t>(0, nSilenceMs - (m_nReadPos - m_nPacedReadPos) * f) +
                                std::max<int64_t>(0, nUnderrunMs / kRendererBlockMs * kRendererBlockMs);
        if (nOwedMs > 0) {
            // What the buffer held before the time went by: the frames for that time come on top of it.
            if (m_nOwedMs == 0) m_nOwedFromCount = m_nPacedCount;
            m_nOwedMs = std::min<int64_t>(m_nOwedMs + nOwedMs, static_cast<int64_t>(CJitterRing::kSlots) * f);
            m_nOwedAtMs = nNowMs;
        }
    }
    m_nLastSilenceRun = nSilenceRun;
    const int64_t nOwed = m_nOwedMs / f;
    const int64_t nCount = m_ring.GetCount();
    if (nOwed > 0 && nCount - m_nOwedFromCount >= nOwed + kPaceMargin) {
        // The frames for the time that went by have come after all (held by the network, or sent off a sender's
        // backlog): they are skipped, and what follows them plays with the delay it had.
        int32_t nReleased = 0;
        for (int64_t i = 0; i < nOwed; ++i) ReleaseAt(m_nReadPos++, &nReleased);
        m_nOwedMs -= nOwed * f;
        m_nOwedFromCount = m_ring.GetCount();
        m_stat.nDiscarded += nReleased;
        m_stat.nTrimmed += nReleased;
        CountDropEvent(nReleased);
    } else if (m_nOwedMs > 0 && nNowMs - m_nOwedAtMs > kPaceWaitMs) {
        // They have not: the sender's own time stood still (it lost the audio, or it runs slow), so nothing piled
        // up and there is nothing to skip.
        m_nOwedMs = 0;
    }
    m_nPacedReadPos = m_nReadPos;
    m_nPacedCount = m_ring.GetCount();
}

void CJitterEx::RunDelayControls(uint32_t nNowMs)
{
    const int32_t nReduceTo = SixFifths(m_delay.nTarget);
    const int32_t nLevel = m_ring.GetCount() + RendererFrames();
    if (m_bReduction)
        m_bReduction = nLevel > nReduceTo && DropFrames(nReduceTo);
    else if (nLevel >= 3 * m_delay.nTarget)
        m_bReduction = DropFrames(nReduceTo);
    if (m_bReduction) return;

    const int32_t nMeasured = MeasuredDelay(nNowMs);
    const int32_t nLimit = SixFifths(nMeasured);
    if (m_bSpeedUp)
        m_bSpeedUp = m_ring.GetCount() > nLimit && DropFrames(nLimit);
    else if (SpeedUpReady(nNowMs, nMeasured))
        m_bSpeedUp = DropFrames(nLimit);
}

bool CJitterEx::SpeedUpReady(uint32_t nNowMs, int32_t nMeasured) const
{
    const int32_t f = m_delay.nFrameMs;
    const int32_t nBuffered = m_ring.GetCount();
    if (m_outputs.GetCount() < static_cast<int32_t>(kEventHistoryMs) / f - 5) return false;
    if (nBuffered < SixFifths(m_delay.nDefault) || nBuffered <= 2 * nMeasured) return false;
    // Input and output have kept pace in every 3 s slice of the last 15 s.
    for (uint32_t nFrom = 0; nFrom < kEventHistoryMs; nFrom += kMeasureMs) {
        int32_t nIn = m_arrivals.CountAged(nNowMs, nFrom, nFrom + kMeasureMs);
        int32_t nOut = m_outputs.CountAged(nNowMs, nFrom, nFrom + kMeasureMs);
        if (std::abs(nIn - nOut) > 120 / f) return false;
    }
    return true;
}

bool CJitterEx::DropFrames(int32_t nLimit)
{
    const int64_t nLowest = m_ring.Lowest();
    if (m_nReadPos > 0 && nLowest > m_nReadPos) {
        m_stat.nSkipped += static_cast<int32_t>(nLowest - m_nReadPos);
        m_nReadPos = nLowest;
    }
    if (m_nLevelMode == 1) {
        SkipQuietFrames();
        return true;
    }
    const int32_t nRenderer = RendererFrames();
    if (m_ring.GetCount() + nRenderer <= nLimit) return false;

    int32_t nReleased = 0;
    if (m_delay.nRateClass == 2) {
        // High bit rate: drop the surplus at once, down to the limit (renderer frames included).
        int64_t nPos = m_nReadPos;
        for (int32_t i = 0; i <= CJitterRing::kSlots && m_ring.GetCount() > 0 && m_ring.GetCount() + nRenderer > nLimit;
             ++i)
            ReleaseAt(nPos++, &nReleased);
        m_nReadPos = m_ring.GetCount() > 0 ? m_ring.Lowest() : nPos;
    } else {
        // Otherwise one frame every 25 positions, which the listener barely notices.
        const int32_t f = m_delay.nFrameMs;
        const int32_t nEvery = (1000 / f) / std::max(1, 40 / f);
        if (m_nReadPos % nEvery == 0) ReleaseAt(m_nReadPos++, &nReleased);
    }
    m_stat.nDiscarded += nReleased;
    CountDropEvent(nReleased);
    return true;
}

void CJitterEx::SkipQuietFrames()
{
    if (m_nLastQuietSkip >= 0 && m_nReadPos - m_nLastQuietSkip < kQuietSkipEvery) return;
    int32_t nSkipped = 0;
    for (; nSkipped < kQuietSkipMax; ++nSkipped) {
        const CDatBuf* pFrame = m_ring.Get(m_nReadPos);
        if (pFrame == nullptr || !CJitterRing::CarriesLevel(pFrame)) break;
        const int32_t nLevel = CJitterRing::LevelOf(pFrame);
        if (nLevel != 0 && (nLevel > m_ring.LowestLevel() || m_delay.nRateClass == 2)) break;
        m_ring.Take(m_nReadPos++);
        ++m_stat.nDiscarded;
    }
    if (nSkipped == 0) return;
    ++m_stat.nDropEvents;
    m_nLastQuietSkip = m_nReadPos;
}

bool CJitterEx::ResyncFound()
{
    const int32_t f = m_delay.nFrameMs;
    const int64_t nLowest = m_ring.Lowest();
    if (nLowest < 0 || nLowest - m_nReadPos <= 600 / f || m_ring.GetCount() < 120 / f) return false;
    if (!m_ring.FindRun(nLowest, 120 / f)) return false;
    const int64_t nJump = nLowest - m_nReadPos;
    if (nJump < 1000) m_stat.nSkipped += static_cast<int32_t>(nJump);
    return true;
}

void CJitterEx::AddEvent(CJitterEventList* pList, uint32_t nNowMs)
{
    pList->Add(nNowMs);
    m_arrivals.DropOlderThan(nNowMs, kEventHistoryMs);
    m_outputs.DropOlderThan(nNowMs, kEventHistoryMs);
}

void CJitterEx::ReleaseAt(int64_t nIndex, int32_t* pnReleased)
{
    if (m_ring.Take(nIndex) != nullptr)
        ++*pnReleased;
    else
        ++m_stat.nSkipped;
}
