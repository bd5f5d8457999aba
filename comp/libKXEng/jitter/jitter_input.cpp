// The jitter buffer's input: every frame the product decoder pushes, checked, placed by its index and counted.
#include <algorithm>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/jitter/jitter_ex.h"
#include "platform/win/clock.h"

namespace {

constexpr int64_t kIndexUnits = 200000; // media time per index (20 ms in 100-ns units)
constexpr int32_t kLowRateLimit = 24000;

} // namespace

// The checks run in a fixed order: end of stream, stream key, codec, index range, duplicate, index
// window, lateness, slot. A frame that fails one is counted where a counter exists and dropped,
// yet the return value is still 0.
int32_t CJitterEx::ProcessInput(int32_t nPin, CDatBuf* pBuf)
{
    if (nPin != 0 || pBuf == nullptr) return RES_INVALIDARG;
    CAutoLock lock(&m_cs);
    if (!m_bRunning) return RES_OK;
    const uint32_t nNow = timeGetTime();

    if (pBuf->GetFlags() & DBF_EOS) {
        // The delay is measured before any reset below can clear what it is measured from.
        m_delay.nTarget = MeasuredDelay(nNow);
        if (m_nState != kPlaying) {
            if (m_ring.GetCount() == 0) {
                ResetLocked(JitterResetReason::EndOfStream);
                return RES_OK;
            }
            // A stream that ends while still buffering plays what it has, without waiting for the
            // start test. ProcessOutput then resets once the ring is empty and the renderer holds
            // under 60 ms.
            StartPlayout();
        }
        m_bEosReceived = true;
        return RES_OK;
    }
    m_bEosReceived = false;

    // A held key of 0 means no stream yet, so the first frame does not reset. The reset comes
    // before BeginStream stores the new key.
    if (m_nStreamKey != 0 && pBuf->GetStreamKey() != m_nStreamKey) ResetLocked(JitterResetReason::StreamKeyChanged);
    CParStrmType* pType = nullptr;
    pBuf->GetStrmType(&pType);
    const int32_t nCodec = pType != nullptr ? pType->GetSubType() : 0;
    const int32_t nBitRate = pType != nullptr ? pType->GetBitRate() : 0;
    CRefPtr::Release(&pType);
    BeginStream(pBuf->GetStreamKey(), nCodec, nBitRate);
    if (nCodec == 0) return RES_OK;
    // Read after BeginStream, which may have changed the frame length with the codec.
    const int32_t f = m_delay.nFrameMs;

    // Indexes and their differences in 64 bits; one that does not fit a positive 32-bit value is dropped.
    const int64_t nIndex = pBuf->GetSeqValue() / kIndexUnits;
    if (nIndex < 1 || nIndex > INT32_MAX) return RES_OK;
    // After a reset on the way, this frame begins the next stream.
    auto restartWith = [&](JitterResetReason eReason) {
        // UpdateWindow has already run for this frame, so the window is set again here by hand.
        ResetLocked(eReason);
        m_nOldest = m_nNewest = nIndex;
        BeginStream(pBuf->GetStreamKey(), nCodec, nBitRate);
    };

    // Duplicates are counted here too, but they leave m_nLastArrivalMs alone, so the next interval
    // still runs from the last new frame.
    BookArrival(nNow);
    if (IsDuplicate(nIndex)) return RES_OK;

    if (UpdateWindow(nIndex)) BeginStream(pBuf->GetStreamKey(), nCodec, nBitRate);
    m_nLastArrivalMs = nNow;
    m_bHaveArrival = true;

    bool bLate = m_nReadPos >= 0 && nIndex < m_nReadPos;
    // With 20 ms frames, a frame more than 500 positions behind restarts the buffer, as does the
    // next late one after 50 in a row. Smaller lags are just counted and dropped.
    if (bLate && m_nReadPos - nIndex > 10000 / f) {
        restartWith(JitterResetReason::FarTooLate);
    } else if (bLate && m_nLateRun >= 1000 / f) {
        restartWith(JitterResetReason::LateRun);
    } else if (bLate) {
        ++m_stat.nLate;
        ++m_stat.nDiscarded;
        // With 20 ms frames a bucket spans 5 positions: a frame 12 positions late goes into bucket
        // 2.
        int64_t nBucket = (m_nReadPos - nIndex) / std::max(1, 100 / f);
        ++m_stat.anLateness[std::min<int64_t>(nBucket, kJitterLatenessBuckets - 1)];
        // Positions from m_nOldest on count as played, so a late frame among them must count as
        // received or LostRaw would call it lost.
        if (nIndex >= m_nOldest) ++m_stat.nReceived;
        ++m_nLateRun;
        MarkReceived(nIndex);
        return RES_OK;
    } else if (m_nReadPos >= 0 && nIndex - m_nReadPos > CJitterRing::kSlots) {
        restartWith(JitterResetReason::FarTooEarly);
    }

    if (m_nLateRun > 0) {
        // A run of late frames is one drop event, booked when the first frame that is not late
        // ends it.
        ++m_stat.nDropEvents;
        m_nLateRun = 0;
    }
    if (m_nLevelMode == 0) m_nLevelMode = CJitterRing::CarriesLevel(pBuf) ? 1 : 2;
    if (!m_bHaveFirstArrival) {
        m_nFirstArrivalMs = nNow;
        m_bHaveFirstArrival = true;
    }
    // Single steps may stay under 400 while the span from oldest to newest still outgrows the
    // ring. This frame is dropped, unlike in restartWith, and the next one begins the stream.
    if (m_nState == kBuffering && m_nNewest - m_nOldest >= CJitterRing::kSlots) {
        ResetLocked(JitterResetReason::IndexJump);
        return RES_OK;
    }
    if (m_ring.SlotOccupied(nIndex)) {
        ResetLocked(JitterResetReason::IndexJump);
        return RES_OK;
    }
    StoreFrame(nIndex, pBuf, nNow);
    return RES_OK;
}

// Codec and rate class are taken when none is held, so another codec under the same key does not
// change the timing in mid-stream.
void CJitterEx::BeginStream(int64_t nKey, int32_t nCodec, int32_t nBitRate)
{
    m_nStreamKey = nKey;
    m_bDataSeen = true;
    if (m_nState == kIdle) m_nState = kBuffering;
    if (nCodec == 0) return;
    if (m_nCodec == 0) TakeCodec(nCodec);
    if (m_delay.nRateClass == 0) TakeRateClass(nBitRate);
}

void CJitterEx::TakeCodec(int32_t nCodec)
{
    m_nCodec = nCodec;
    const bool bAacPlus = nCodec == kAacPlusCodec;
    // The frame length must be set first, as the concealment limit is derived from it: 120 / 20
    // gives 6 frames.
    RescaleFrameMs(bAacPlus ? 40 : 20);
    m_delay.nConcealLimit = bAacPlus ? 1 : 120 / m_delay.nFrameMs;
    // Counters survive a restart with the same codec and are cleared when it differs from the
    // previous one.
    if (nCodec != m_nPrevCodec) ClearStatLocked();
    m_nPrevCodec = nCodec;
}

void CJitterEx::TakeRateClass(int32_t nBitRate)
{
    // A rate of exactly 24000 is already class 2. Delays that were set explicitly take precedence
    // over the class defaults.
    m_delay.nRateClass = nBitRate < kLowRateLimit ? 1 : 2;
    if (!m_delay.bDelaysSet) ApplyClassDefaults();
}

bool CJitterEx::IsDuplicate(int64_t nIndex) const
{
    const int64_t nWindow = DuplicateWindow();
    // An index this old may have had its slot overwritten by a newer one, so it is reported as new
    // and left to the lateness checks. With 20 ms frames, 5 and 1005 share slot 5.
    if (m_nNewest >= 0 && nIndex <= m_nNewest - nWindow) return false;
    return m_duplicates[nIndex % nWindow] == nIndex;
}

void CJitterEx::MarkReceived(int64_t nIndex)
{
    m_duplicates[nIndex % DuplicateWindow()] = nIndex;
}

void CJitterEx::BookArrival(uint32_t nNowMs)
{
    // Unsigned subtraction stays right when the millisecond clock wraps. A gap of 450 ms goes into
    // bucket 2, the first arrival into bucket 0, and long gaps into the last.
    uint32_t nBucket = m_bHaveArrival ? (nNowMs - m_nLastArrivalMs) / 200 : 0;
    ++m_stat.anArrivalInterval[std::min<uint32_t>(nBucket, kJitterIntervalBuckets - 1)];
}

bool CJitterEx::UpdateWindow(int64_t nIndex)
{
    bool bReset = false;
    if (m_nOldest < 0) m_nOldest = m_nNewest = nIndex;
    if (nIndex < m_nNewest) {
        ++m_stat.nOutOfOrder;
    } else {
        // From a newest index of 1000, index 1400 resets while 1399 just moves the window.
        if (m_nNewest >= 0 && nIndex - m_nNewest >= CJitterRing::kSlots) {
            ResetLocked(JitterResetReason::IndexJump);
            bReset = true;
            m_nOldest = nIndex;
        }
        m_nNewest = nIndex;
    }
    if (nIndex < m_nOldest || m_nOldest < 0) {
        if (m_nOldest >= 0 && m_nOldest - nIndex >= CJitterRing::kSlots) {
            ResetLocked(JitterResetReason::IndexJump);
            bReset = true;
            m_nNewest = nIndex;
        }
        // Once play-out has passed m_nOldest it stays put, because PlayedNow counts from it.
        if (m_nReadPos < 0 || m_nOldest >= m_nReadPos) m_nOldest = nIndex;
    }
    return bReset;
}

void CJitterEx::StoreFrame(int64_t nIndex, CDatBuf* pBuf, uint32_t nNowMs)
{
    if (!m_ring.Put(nIndex, pBuf)) return;
    ++m_stat.nReceived;
    if (pBuf->GetFlags() & DBF_TYPE1) ++m_stat.nReceivedType1;
    MarkReceived(nIndex);
    if (m_nState == kPlaying) AddEvent(&m_arrivals, nNowMs);
    // Runs last, so that the cap takes the new frame into account.
    ApplyBufferCap();
}
