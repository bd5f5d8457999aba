// The jitter buffer's node interface, its lifecycle and the reset procedure.
#include "comp/libKXEng/jitter/jitter_ex.h"

#include <algorithm>

#include "comp/libKXEng/base/autolock.h"
#include "platform/win/clock.h"

namespace {

constexpr int32_t kSpeexSubType = 0x1002; // the type both pins offer
constexpr int32_t kBufferBytes = 512;
constexpr uint32_t kStatClearAgeMs = 299999;

// The other side's format when it is audio, else 8000 Hz mono 16-bit.
int32_t OfferLike(const CParStrmType* pOther, int32_t nIndex, CParStrmType** ppType)
{
    if (nIndex != 0) return RES_NO_MORE_ITEMS;
    PCMFormatRec fmt{8000, 16, 1, {}};
    // Duration and bit rate are carried over in the offer, but CheckLike does not compare them.
    int32_t nDuration = STRM_FRAME_DURATION;
    int32_t nBitRate = 0;
    if (pOther->GetMajorType() == STRM_MAJOR_AUDIO) {
        pOther->GetPCMFormat(&fmt);
        nDuration = pOther->GetDuration();
        nBitRate = pOther->GetBitRate();
    }
    return CParStrmType::CreateAudio(ppType, kSpeexSubType, fmt.nSampleRate, fmt.nChannels, fmt.nBits, nDuration,
                                     nBitRate);
}

// Accepted while the other side has no type yet, or when rate, channels and bits match it.
int32_t CheckLike(const CParStrmType* pOther, const CParStrmType* pType)
{
    if (pType == nullptr || pOther->GetMajorType() == 0) return RES_OK;
    PCMFormatRec a{};
    PCMFormatRec b{};
    pOther->GetPCMFormat(&a);
    pType->GetPCMFormat(&b);
    return a.nSampleRate == b.nSampleRate && a.nChannels == b.nChannels && a.nBits == b.nBits ? RES_OK : RES_FAIL;
}

// Each pin works in one fixed mode, so the base class's rule of carrying the mode from one side to
// the other does not apply here.
int32_t EnumOnly(int32_t nMode, int32_t nPin, int32_t nIndex, int32_t* pnMode)
{
    if (pnMode == nullptr) return RES_NULLPOINTER;
    if (nPin != 0) return RES_INVALIDARG;
    if (nIndex != 0) return RES_NO_MORE_ITEMS;
    *pnMode = nMode;
    return RES_OK;
}

// Stores the mode when it is the one the pin works in (or 0, unlinked).
int32_t TakeOnly(int32_t nMode, int32_t nPin, int32_t nWanted, int32_t* pnStored)
{
    if (nPin != 0) return RES_INVALIDARG;
    // A refused mode leaves the stored one untouched.
    if (nWanted != nMode && nWanted != LINK_MODE_NONE) return RES_FAIL;
    *pnStored = nWanted;
    return RES_OK;
}

int32_t FixedReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0 || pReq == nullptr) return RES_INVALIDARG;
    *pReq = BufferReq{1, kBufferBytes, 0};
    return RES_OK;
}

} // namespace

CJitterEx::CJitterEx() : CXFormParserBase("JitterEx")
{
    InitializeCriticalSection(&m_cs);
    std::fill(std::begin(m_duplicates), std::end(m_duplicates), -1);
    CAutoLock lock(&m_cs);
    ResetLocked(JitterResetReason::Construction);
    // Wipes the reset that ResetLocked has just booked, so a new node starts with fresh counters.
    // The delay sample it added stays.
    ClearStatLocked();
    m_nLastStatClearMs = timeGetTime();
}

// Takes no lock, so no other thread may still be calling into the node.
CJitterEx::~CJitterEx()
{
    m_ring.ReleaseAll();
    DeleteCriticalSection(&m_cs);
}

// Each pin is offered and checked against the other pin's type, so the side that is set first
// fixes rate, channels and bits for both.
int32_t CJitterEx::GetInputTypeImpl(int32_t nIndex, CParStrmType** ppType)
{
    return OfferLike(m_pOutType, nIndex, ppType);
}

int32_t CJitterEx::GetOutputTypeImpl(int32_t nIndex, CParStrmType** ppType)
{
    return OfferLike(m_pInType, nIndex, ppType);
}

int32_t CJitterEx::CheckInputType(const CParStrmType* pType) { return CheckLike(m_pOutType, pType); }

int32_t CJitterEx::CheckOutputType(const CParStrmType* pType) { return CheckLike(m_pInType, pType); }

int32_t CJitterEx::EnumInputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode)
{
    return EnumOnly(LINK_MODE_PUSH, nPin, nIndex, pnMode);
}

int32_t CJitterEx::SetInputMode(int32_t nPin, int32_t nMode) { return TakeOnly(LINK_MODE_PUSH, nPin, nMode, &m_nInMode); }

int32_t CJitterEx::EnumOutputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode)
{
    return EnumOnly(LINK_MODE_PULL, nPin, nIndex, pnMode);
}

int32_t CJitterEx::SetOutputMode(int32_t nPin, int32_t nMode)
{
    return TakeOnly(LINK_MODE_PULL, nPin, nMode, &m_nOutMode);
}

int32_t CJitterEx::GetInputBufferReq(int32_t nPin, BufferReq* pReq) { return FixedReq(nPin, pReq); }

int32_t CJitterEx::GetOutputBufferReq(int32_t nPin, BufferReq* pReq) { return FixedReq(nPin, pReq); }

int32_t CJitterEx::StartParser()
{
    CAutoLock lock(&m_cs);
    ResetLocked(JitterResetReason::Start);
    m_bRunning = true;
    return RES_OK;
}

int32_t CJitterEx::StopParser()
{
    CAutoLock lock(&m_cs);
    ResetLocked(JitterResetReason::Stop);
    m_bRunning = false;
    return RES_OK;
}

int32_t CJitterEx::OnEvent(int32_t, int32_t nValue1, int32_t nValue2, int32_t)
{
    // Stored without taking m_cs. The choice lasts only until the next reset, which sets the flag
    // back to true.
    if (nValue1 == 2) m_bOutputWanted.store(nValue2 == 0);
    return RES_OK;
}

int32_t CJitterEx::SetJitterWindow(int32_t nWindowMs)
{
    CAutoLock lock(&m_cs);
    // A window of 10000 ms or less is ignored, yet the call still returns RES_OK.
    if (nWindowMs > 10000) m_samples.SetWindow(nWindowMs);
    return RES_OK;
}

int32_t CJitterEx::Reset()
{
    CAutoLock lock(&m_cs);
    ResetLocked(JitterResetReason::SpeakerOff);
    return RES_OK;
}

int32_t CJitterEx::ResetStat()
{
    CAutoLock lock(&m_cs);
    ClearStatLocked();
    return RES_OK;
}

int32_t CJitterEx::ResetOldJitterStat()
{
    CAutoLock lock(&m_cs);
    uint32_t nNow = timeGetTime();
    // The unsigned difference stays right when the 32-bit clock wraps. Counters are cleared here
    // once 300000 ms have passed since the stored time, and only while running.
    if (m_bRunning && nNow - m_nLastStatClearMs > kStatClearAgeMs) {
        ClearStatLocked();
        m_nLastStatClearMs = nNow;
    }
    return RES_OK;
}

CJitterEx::Snapshot CJitterEx::GetSnapshot() const
{
    CAutoLock lock(&m_cs);
    Snapshot snap{};
    snap.nState = m_nState;
    snap.nReadPos = m_nReadPos;
    snap.nOldest = m_nOldest;
    snap.nNewest = m_nNewest;
    snap.nBuffered = m_ring.GetCount();
    snap.bRunning = m_bRunning;
    snap.bOutputWanted = m_bOutputWanted.load();
    snap.delay = m_delay;
    snap.counters = m_stat;
    snap.nArrivalEvents = m_arrivals.GetCount();
    snap.nOutputEvents = m_outputs.GetCount();
    // RescaleFrameMs gives both event lists the same capacity, so the arrivals' value serves for
    // both.
    snap.nEventCapacity = m_arrivals.GetCapacity();
    snap.nDelaySamples = m_samples.GetCount();
    snap.nDuplicateWindow = DuplicateWindow();
    snap.bReduction = m_bReduction;
    snap.bSpeedUp = m_bSpeedUp;
    snap.nLostRaw = LostRaw();
    return snap;
}

// Ends the current play-out and returns the node to idle; the caller holds m_cs. The order
// matters: the balance of played and lost frames needs the old positions, the full ring and the
// uncorrected nReceived, so it comes before they are cleared. The event lists and the delay
// samples are kept, so the measured delay carries over into the next play-out.
void CJitterEx::ResetLocked(JitterResetReason eReason)
{
    const int32_t nReason = static_cast<int32_t>(eReason);
    m_bOutputWanted.store(true);
    m_nCodec = 0;
    m_bFirstOutput = true;

    // The play-out that ends here: its positions and what it lost.
    if (m_nReadPos >= 0 && m_nOldest >= 0 && m_nReadPos > m_nOldest)
        m_stat.nPlayed += static_cast<int32_t>(std::min<int64_t>(m_nReadPos - m_nOldest, INT32_MAX / 2));
    // What was received and is no longer buffered counts as played, and the rest of the played
    // positions were lost: 100 played, 95 received and 3 still buffered give 3 + 100 - 95 = 8.
    m_stat.nLostAtReset = m_ring.GetCount() + m_stat.nPlayed - m_stat.nReceived;
    m_nOldest = -1;
    m_nNewest = -1;

    ++m_stat.nResets;
    ++m_stat.anResets[nReason];
    BookRuns();

    // An end of stream leaves the target and the samples as they were. Other reasons store the
    // measured delay, so a target of 12 frames of 20 ms adds a sample of 240 ms.
    if (eReason != JitterResetReason::EndOfStream) {
        m_delay.nTarget = MeasuredDelay(timeGetTime());
        AddDelaySample(static_cast<int64_t>(m_delay.nTarget) * m_delay.nFrameMs);
    }

    m_nState = kIdle;
    int32_t nReleased = m_ring.ReleaseAll();
    m_stat.nDroppedByResets += nReleased;
    m_stat.anDropped[nReason] += nReleased;
    m_stat.nDiscarded += nReleased;
    // Released frames were never played, so they must leave the received count too. Otherwise the
    // 3 buffered frames of the example above would hide 3 losses at the next reset.
    m_stat.nReceived -= nReleased;
    CountDropEvent(nReleased);
    // A run of late frames counts as one drop event, whatever its length.
    if (m_nLateRun > 0) {
        ++m_stat.nDropEvents;
        m_nLateRun = 0;
    }

    m_bDataSeen = false;
    m_nReadPos = -1;
    m_bBreakSignalled = false;
    m_bReduction = false;
    m_bSpeedUp = false;
    // A negative value lets SkipQuietFrames act at once, without waiting out its spacing from an
    // earlier skip.
    m_nLastQuietSkip = -1;
    m_nStreamKey = 0;
    m_bEosReceived = false;
    // StartTest refuses to start until an arrival is noted again, which also restarts its
    // buffering time.
    m_bHaveFirstArrival = false;
    // Only the class is dropped; the minimum, default and maximum delays in m_delay keep their
    // values.
    m_delay.nRateClass = 0;
    std::fill(std::begin(m_duplicates), std::end(m_duplicates), -1);
    m_nLevelMode = 0;
    m_nRendererMs = 0;
    std::fill(std::begin(m_outcomes), std::end(m_outcomes), 0);
    // KeepPace then takes the renderer's silence count at its next call as a starting point, not
    // as time owed by the new play-out.
    m_bPaceBaseline = true;
}

void CJitterEx::ClearStatLocked()
{
    m_stat = JitterCounters{};
    // Frames still buffered count as received, so the next reset's balance starts from zero
    // losses: 3 buffered + 0 played - 3 received.
    m_stat.nReceived = m_ring.GetCount();
    // Positions handed out before the clear must not be counted as played again, so counting
    // restarts at the read position.
    if (m_nState == kPlaying) {
        m_nOldest = m_nReadPos;
        m_nNewest = m_nReadPos;
    }
}

void CJitterEx::BookRuns()
{
    BookConcealRun();
    BookBreakRun();
}

void CJitterEx::BookConcealRun()
{
    // The run is zeroed once booked, so calling this again without a new run adds nothing.
    if (m_nConcealRun <= 0) return;
    ++m_stat.anConcealRun[ConcealRunBucket(m_nConcealRun)];
    m_nConcealRun = 0;
}

void CJitterEx::BookBreakRun()
{
    if (m_nBreakRun <= 0) return;
    // A run of 5 adds 5 to nBreakFrames but 1 to nBreaks.
    m_stat.nBreakFrames += m_nBreakRun;
    ++m_stat.nBreaks;
    ++m_stat.anBreakRun[BreakRunBucket(m_nBreakRun)];
    m_nBreakRun = 0;
}

int32_t CJitterEx::ConcealRunBucket(int32_t nRun) const
{
    // Runs beyond the conceal limit or the last bucket share the highest bucket in reach. A run of
    // 1 gives index 0, and the lower bound of 1 keeps a conceal limit of 0 from giving -1.
    return std::max(std::min({nRun, m_delay.nConcealLimit, kJitterRunBuckets}), 1) - 1;
}

int32_t CJitterEx::BreakRunBucket(int32_t nRun)
{
    // Needs nRun of at least 1, which BookBreakRun ensures by returning early; 0 would give index
    // -1.
    return std::min(nRun, kJitterRunBuckets) - 1;
}

void CJitterEx::CountDropEvent(int32_t nReleased)
{
    // One event per call however many frames went, and none when nothing was released.
    if (nReleased > 0) ++m_stat.nDropEvents;
}
