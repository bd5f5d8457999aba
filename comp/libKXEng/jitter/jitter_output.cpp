// The jitter buffer's output: each pull of the decoder node gets the frame of the read position, a concealment
// request, an end-of-stream marker, a not-needed marker or nothing.
#include <algorithm>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/jitter/jitter_ex.h"
#include "platform/win/clock.h"

namespace {

constexpr int32_t kConcealBelowMs = 60; // the renderer holds less than this: conceal a missing frame
constexpr int32_t kSilentFramesForReset = 3;
constexpr int32_t kLossBurstOutcomes = 7; // of the last 20 positions

// The request carries nothing: no frame now.
int32_t NoFrame(CDatBuf* pReq, bool bExactly)
{
    if (bExactly)
        pReq->SetFlags(DBF_NODATA);
    else
        pReq->AddFlags(DBF_NODATA);
    pReq->SetLength(0);
    return RES_NO_MORE_ITEMS;
}

// No frame yet, and none is due: the renderer keeps playing what it holds.
int32_t Wait(CDatBuf* pReq)
{
    pReq->SetLength(0);
    return RES_NO_MORE_ITEMS;
}

// The request becomes a marker without data.
void Marker(CDatBuf* pReq, uint32_t nFlags)
{
    pReq->SetFlags(nFlags);
    pReq->SetLength(0);
}

} // namespace

int32_t CJitterEx::ProcessOutput(int32_t, CDatBuf* pReq)
{
    if (pReq == nullptr) return RES_NO_MORE_ITEMS;
    CAutoLock lock(&m_cs);
    if ((!m_bDataSeen || !m_bRunning) && m_ring.GetCount() == 0) return NoFrame(pReq, false);

    int32_t nQueuedMs = 0;
    int32_t nSilentFrames = 0;
    pReq->GetUID(&nQueuedMs, &nSilentFrames);
    const uint32_t nNow = timeGetTime();
    // How long the renderer ran dry since its last pull: it held m_nRendererMs then, and one block more after it.
    const int64_t nUnderrunMs =
        static_cast<int64_t>(nNow - m_nLastPullMs) - std::max(m_nRendererMs, 0) - kRendererBlockMs;
    m_nRendererMs = nQueuedMs;
    m_nLastPullMs = nNow;

    if (m_nState == kIdle) return NoFrame(pReq, false);
    if (m_nState == kBuffering) {
        if (!StartTest(nNow)) return NoFrame(pReq, false);
        StartPlayout();
    }
    // Before the not-needed answer: the first pull after a stall may be one, and the stall must still count.
    KeepPace(nNow, std::max(nSilentFrames, 0), nUnderrunMs);
    if (!m_bOutputWanted.load()) {
        Marker(pReq, DBF_NOTNEED);
        return RES_OK;
    }
    RunDelayControls(nNow);

    if (m_ring.Get(m_nReadPos) != nullptr) {
        BookRuns();
        HandOut(m_nReadPos, pReq);
        AddEvent(&m_outputs, nNow);
        return RES_OK;
    }

    const bool bNothingBuffered = m_ring.GetCount() == 0;
    if (nQueuedMs >= kConcealBelowMs) {
        // The renderer still has sound to play: wait for the frame, which may only be late. While later frames
        // are buffered the answer must not say "no data", or the renderer pads silence in its place on every
        // pull, never drains below the concealment threshold, and a lost frame holds play-out up for good.
        if (!bNothingBuffered) return Wait(pReq);
        return NoFrame(pReq, m_bEosReceived);
    }
    if (bNothingBuffered) {
        if (m_bEosReceived) {
            NoFrame(pReq, true);
            ResetLocked(JitterResetReason::EndOfStream);
            return RES_NO_MORE_ITEMS;
        }
        if (LostOutcomes() >= kLossBurstOutcomes) {
            NoFrame(pReq, true);
            ResetLocked(JitterResetReason::LossBurst);
            return RES_NO_MORE_ITEMS;
        }
        if (m_nConcealRun >= m_delay.nConcealLimit) {
            // The renderer has run dry: start over once it has played silence for a while.
            if (nSilentFrames < kSilentFramesForReset) return NoFrame(pReq, false);
            NoFrame(pReq, true);
            ResetLocked(JitterResetReason::LossBurst);
            return RES_NO_MORE_ITEMS;
        }
    }
    return Conceal(pReq, nNow);
}

int32_t CJitterEx::Conceal(CDatBuf* pReq, uint32_t nNowMs)
{
    RecordOutputEvent(nNowMs, m_nReadPos, 1);
    if (m_nConcealRun < m_delay.nConcealLimit && m_nBreakRun == 0) {
        ++m_nConcealRun;
        Marker(pReq, DBF_LOST);
        ++m_nReadPos;
        m_bBreakSignalled = false;
        return RES_OK;
    }

    BookConcealRun();
    if (ResyncFound()) {
        BookBreakRun();
        const int64_t nLowest = m_ring.Lowest();
        if (nLowest < 0 || m_ring.Get(nLowest) == nullptr) {
            ResetLocked(m_bBreakSignalled ? JitterResetReason::EndOfStream : JitterResetReason::NoResync);
            return RES_NO_MORE_ITEMS;
        }
        HandOut(nLowest, pReq);
        return RES_OK;
    }
    if (m_nBreakRun >= 1000 / m_delay.nFrameMs) {
        ResetLocked(JitterResetReason::BreakTooLong);
        return RES_NO_MORE_ITEMS;
    }
    ++m_nReadPos;
    ++m_nBreakRun;
    if (m_bBreakSignalled) return RES_NO_MORE_ITEMS;
    KXLog("[INFO] Ulbar JB BREAK CJitterEx: output silence!\n");
    Marker(pReq, DBF_EOS);
    m_bBreakSignalled = true;
    return RES_OK;
}

void CJitterEx::StartPlayout()
{
    m_nState = kPlaying;
    m_arrivals.Clear();
    m_outputs.Clear();
    m_nReadPos = m_ring.Lowest();
}

void CJitterEx::HandOut(int64_t nIndex, CDatBuf* pReq)
{
    CRefHolder<CDatBuf> pFrame = m_ring.Take(nIndex);
    pReq->CopyFrom(pFrame.Get());
    if (m_bFirstOutput) {
        pReq->AddFlags(DBF_FIRST);
        m_bFirstOutput = false;
    }
    m_bBreakSignalled = false;
    if (pFrame->GetFlags() & DBF_TYPE1) ++m_stat.nHandedOutType1;
    m_outcomes[nIndex % 20] = 0;
    m_nReadPos = nIndex + 1;
}

void CJitterEx::RecordOutputEvent(uint32_t nNowMs, int64_t nPos, uint8_t nOutcome)
{
    AddEvent(&m_outputs, nNowMs);
    m_outcomes[nPos % 20] = nOutcome;
}

int32_t CJitterEx::LostOutcomes() const
{
    return static_cast<int32_t>(std::count(std::begin(m_outcomes), std::end(m_outcomes), 1));
}
