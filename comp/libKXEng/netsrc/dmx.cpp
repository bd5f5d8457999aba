// The demultiplexer: channel assignment, the idle sweep, channel outputs, occupancy periods and statistics.
#include "comp/libKXEng/netsrc/dmx.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "comp/libFormat/format.h"
#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/base/net_limits.h"
#include "comp/libKXEng/graph/topo_ctx.h"
#include "comp/libKXEng/netsrc/arrival_clock.h"
#include "comp/libKXEng/netsrc/end_of_stream.h"
#include "comp/libKXEng/netsrc/stream_key.h"
#include "comp/libKXEng/netsrc/voice_type.h"
#include "platform/win/clock.h"

namespace {

constexpr int64_t kPreemptAfter = 10000000;  // 1 s of silence lets a new stream take an active channel
constexpr int64_t kIdleAfter = 50000000;     // 5 s of silence end a stream
constexpr int32_t kPeriodCount = 4;
// Results of the assignment besides a channel index.
constexpr int32_t kDropped = -1;
constexpr int32_t kEosConsumed = -2;

// The occupancy period that runs with nActive channels active, -1 for none.
int32_t PeriodOf(int32_t nActive)
{
    return nActive <= 0 ? -1 : std::min(nActive, kPeriodCount) - 1;
}

// The occupancy clock, in 100-ns units.
int64_t PeriodNow()
{
    return static_cast<int64_t>(GetTickCount64()) * 10000;
}

int32_t KeyLow(uint64_t nKey)
{
    // Keeps the low 32 bits as they are; a value above 0x7FFFFFFF comes out negative.
    return static_cast<int32_t>(static_cast<uint32_t>(nKey));
}

} // namespace

// Events are collected while the table is locked and fired by FireEvents afterwards. Past the
// capacity an event is dropped where asserts are compiled out, so the array is never overrun.
void CDmx::EventList::Add(uint64_t nKey, int32_t nValue)
{
    assert(m_nCount < kCapacity);
    if (m_nCount < kCapacity) m_aEvents[m_nCount++] = Event{KeyLow(nKey), nValue};
}

CDmx::CDmx() : CParserBase("dmx")
{
    // Has to come first, because SetChannelCount takes this lock.
    InitializeCriticalSection(&m_cs);
    SetChannelCount(kDefaultChannels);
}

CDmx::~CDmx()
{
    DeleteCriticalSection(&m_cs);
}

int32_t CDmx::GetOutputCount(int32_t* pnCount)
{
    return ReportCount(pnCount, GetChannelCount());
}

int32_t CDmx::GetChannelCount() const
{
    CAutoLock lock(&m_cs);
    return m_nChannels;
}

bool CDmx::ValidOutput(int32_t nPin) const
{
    // The answer holds only for the moment, as the lock is released again. ProcessOutput therefore
    // checks the pin itself, under the lock it keeps while using the channel.
    return nPin >= 0 && nPin < GetChannelCount();
}

int32_t CDmx::GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    if (nPin != 0) return RES_INVALIDARG;
    return OfferVoiceType(nIndex, ppType);
}

int32_t CDmx::SetInputType(int32_t nPin, const CParStrmType*)
{
    return nPin == 0 ? RES_OK : RES_INVALIDARG;
}

int32_t CDmx::GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    if (!ValidOutput(nPin)) return RES_INVALIDARG;
    return OfferVoiceType(nIndex, ppType);
}

int32_t CDmx::SetOutputType(int32_t nPin, const CParStrmType*)
{
    return ValidOutput(nPin) ? RES_OK : RES_INVALIDARG;
}

int32_t CDmx::GetInputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0 || pReq == nullptr) return RES_INVALIDARG;
    *pReq = BufferReq{1, kMaxNetPacketBytes, 0};
    return RES_OK;
}

int32_t CDmx::GetOutputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (!ValidOutput(nPin) || pReq == nullptr) return RES_INVALIDARG;
    *pReq = BufferReq{1, kMaxNetPacketBytes, 0};
    return RES_OK;
}

// A null buffer is a tick that only sweeps idle channels. Malformed and dropped packets return
// RES_OK too; they show in the statistics, not in the result.
int32_t CDmx::ProcessInput(int32_t nPin, CDatBuf* pBuf)
{
    if (nPin != 0) return RES_INVALIDARG;
    EventList events;
    if (pBuf == nullptr) {
        const int64_t nNow = NextArrivalTime100ns();
        CAutoLock lock(&m_cs);
        Sweep(nNow, &events);
    } else {
        uint8_t* pData = nullptr;
        int32_t nLen = 0;
        pBuf->GetData(&nLen, &pData);
        fmt_frm_t frm;
        const int nOpen = fmt_dec_open(&frm, pData, nLen);
        CAutoLock lock(&m_cs);
        if (nOpen != FMT_OK) {
            ++m_stat.nErrPkt;
        } else {
            const bool bEos = frm.cType == FMT_TYPE_CMD && frm.nCmd == FMT_CMD_EOS;
            const int64_t nTime = pBuf->GetTimestamp();
            // Assign still needs the channel's old time to judge preemption, so the new time is
            // written only afterwards, and before the sweep, which could otherwise end the channel
            // just taken.
            const int32_t nCh = Assign(PacketStreamKey(pBuf, frm), bEos, nTime, &events);
            if (nCh >= 0) {
                DmxChannel& ch = m_pChannels[nCh];
                // A channel holds one pending packet; the next one for the same stream takes its
                // place if ProcessOutput has not fetched it.
                ch.pPending.Assign(pBuf);
                ch.nLastTime = nTime;
            }
            // A dropped packet tells nothing about the present time.
            if (nCh >= 0 || nCh == kEosConsumed) Sweep(nTime, &events);
        }
    }
    // The lock is released by now, so a handler may take its time or wait for another thread
    // without blocking the table.
    FireEvents(events);
    return RES_OK;
}

// Finds the stream's channel or picks one for it, in this order: a free channel, an ended one,
// then the longest silent active one. The caller holds the lock and stores the packet and its
// time.
int32_t CDmx::Assign(uint64_t nKey, bool bEos, int64_t nTime, EventList* pEvents)
{
    const int32_t n = m_nChannels;
    int32_t nFree = -1;
    int32_t nEnded = -1;
    int32_t nOldest = -1;
    int32_t nFound = -1;
    for (int32_t i = 0; i < n; ++i) {
        // Starts at the channel used last, so a stream that keeps sending is found at once. With 4
        // channels and a start of 3 the order is 3, 0, 1, 2.
        const int32_t c = (m_nStart + i) % n;
        const DmxChannel& ch = m_pChannels[c];
        if (ch.nState == DmxChannel::kActive) {
            if (ch.nKey == nKey) {
                nFound = c;
                // The candidates may be incomplete after this, but they are not used once a
                // channel is found.
                break;
            }
            if (nOldest < 0 || ch.nLastTime < m_pChannels[nOldest].nLastTime) nOldest = c;
        } else if (ch.nState == DmxChannel::kFree) {
            if (nFree < 0) nFree = c;
        } else if (nEnded < 0) {
            nEnded = c;
        }
    }
    if (nFound >= 0) {
        if (!bEos) {
            m_nStart = nFound;
            return nFound;
        }
        EndChannel(&m_pChannels[nFound], pEvents);
        // The next search starts behind the ended channel; from channel 3 of 4 it wraps to 0.
        m_nStart = (nFound + 1) % n;
        return kEosConsumed;
    }
    // An end for a stream without a channel opens none and does not count as a lack of channels.
    if (bEos) return kDropped;
    const int32_t nTake = nFree >= 0 ? nFree : nEnded;
    if (nTake >= 0) {
        DmxChannel& ch = m_pChannels[nTake];
        // bEosDue is left alone: if the channel still owes an end of stream, ProcessOutput
        // delivers it before the new stream's first packet.
        ch.nState = DmxChannel::kActive;
        ch.nKey = nKey;
        ChangeActive(+1);
        pEvents->Add(nKey, 1);
        m_nStart = nTake;
        return nTake;
    }
    // Exactly 1 s is not enough: with a last time of 20000000, a packet at 30000000 is dropped and
    // one at 30000001 takes the channel.
    if (nOldest >= 0 && nTime - m_pChannels[nOldest].nLastTime > kPreemptAfter) {
        DmxChannel& ch = m_pChannels[nOldest];
        ++m_stat.nPreempt;
        // The old stream's end is reported before the new one's start. The channel stays active
        // throughout, so the active count and the occupancy period do not change.
        pEvents->Add(ch.nKey, 0);
        pEvents->Add(nKey, 1);
        ch.nKey = nKey;
        ch.bEosDue = true;
        m_nStart = nOldest;
        return nOldest;
    }
    ++m_stat.nOutOfCh;
    return kDropped;
}

// Ends active channels silent for more than 5 s; exactly 5 s still stays. The caller holds the
// lock.
void CDmx::Sweep(int64_t nNow, EventList* pEvents)
{
    for (int32_t c = 0; c < m_nChannels; ++c) {
        DmxChannel& ch = m_pChannels[c];
        if (ch.nState != DmxChannel::kActive || ch.nLastTime > nNow || nNow - ch.nLastTime <= kIdleAfter) continue;
        ++m_stat.nPurged;
        EndChannel(&ch, pEvents);
    }
}

// The key stays in the channel, for the event here and for GetStat. The ended state makes Assign
// reuse the channel only when none is free.
void CDmx::EndChannel(DmxChannel* pCh, EventList* pEvents)
{
    pCh->nState = DmxChannel::kEnded;
    pCh->bEosDue = true;
    ChangeActive(-1);
    pEvents->Add(pCh->nKey, 0);
}

// Occupancy periods: period k runs while k + 1 channels are active (the last while four or more are), whatever
// the table's size, so a single stream counts with five channels as with four. When a change of the active count
// moves to another period, the time of the one that ran is added to anChTime and the next starts.
void CDmx::ChangeActive(int32_t nDelta)
{
    // A start takes one from the idle count and an end gives it back.
    m_stat.nIdle -= nDelta;
    const int32_t nBefore = PeriodOf(m_nActive);
    m_nActive += nDelta;
    const int32_t nAfter = PeriodOf(m_nActive);
    // From 4 to 5 active channels the period stays 3 and its clock runs on; from 2 to 3, period 1
    // is closed and period 2 starts.
    if (nBefore == nAfter) return;
    const int64_t nNow = PeriodNow();
    if (nBefore >= 0) AddPeriodTime(nBefore, nNow);
    if (nAfter >= 0) m_anPeriodStart[nAfter] = nNow;
}

void CDmx::AddPeriodTime(int32_t nIndex, int64_t nNow)
{
    // From 100-ns units to ms: a difference of 25000000 adds 2500.
    const int64_t nMs = (nNow - m_anPeriodStart[nIndex]) / 10000;
    // The totals wrap as 32-bit counters do.
    m_stat.anChTime[nIndex] =
        static_cast<int32_t>(static_cast<uint32_t>(m_stat.anChTime[nIndex]) + static_cast<uint32_t>(nMs));
}

int32_t CDmx::ProcessOutput(int32_t nPin, CDatBuf* pBuf)
{
    if (pBuf == nullptr) return RES_INVALIDARG;
    CAutoLock lock(&m_cs);
    if (nPin < 0 || nPin >= m_nChannels) return RES_INVALIDARG;
    DmxChannel& ch = m_pChannels[nPin];
    // An end of stream due goes out alone and leaves the pending packet for the next call. After a
    // preemption the first call gives the end, the second the new stream's packet, and a third
    // RES_NEED_INPUT if nothing came in between.
    if (ch.bEosDue) {
        ch.bEosDue = false;
        MakeEndOfStream(pBuf);
        return RES_OK;
    }
    if (ch.pPending == nullptr) return RES_NEED_INPUT;
    pBuf->CopyFrom(ch.pPending.Get());
    ch.pPending.Release();
    // Muted packets still flow; the flag is set on the output copy.
    if (ch.bMute.load()) pBuf->AddFlags(DBF_MUTE);
    return RES_OK;
}

void CDmx::ResetChannels()
{
    const bool bMute = !m_bSpeakerOn.load();
    for (int32_t c = 0; c < m_nChannels; ++c) {
        DmxChannel& ch = m_pChannels[c];
        ch.pPending.Release();
        ch.nState = DmxChannel::kFree;
        // Each output begins with an end of stream after a start or stop, so nothing downstream
        // carries on an earlier stream.
        ch.bEosDue = true;
        ch.nLastTime = 0;
        // The speaker switch outlives Stop and Start.
        ch.bMute.store(bMute);
        ch.nKey = 0;
    }
}

int32_t CDmx::StartParser()
{
    CAutoLock lock(&m_cs);
    ResetChannels();
    m_stat = DmxStat{};
    m_stat.nIdle = m_nChannels;
    // Set directly, not through ChangeActive, which would add the time of an old period to the
    // statistics just cleared.
    m_nActive = 0;
    return RES_OK;
}

int32_t CDmx::StopParser()
{
    DmxStat stat;
    int32_t nChannels;
    {
        CAutoLock lock(&m_cs);
        // Copied under the lock, so that the log is written without holding it.
        stat = m_stat;
        nChannels = m_nChannels;
    }
    KXLog("[info][Dmx][StopParser] ch %d, nErrPkt %d, nHb %d, nIdle %d, nOutOfCh %d, nPreempt %d, nPurged %d\n",
          nChannels, stat.nErrPkt, stat.nHb, stat.nIdle, stat.nOutOfCh, stat.nPreempt, stat.nPurged);
    for (int32_t nTime : stat.anChTime) KXLog("[info][Dmx][StopParser] anChTime %d\n", nTime);
    CAutoLock lock(&m_cs);
    ResetChannels();
    // The streams still active end with the node: their periods close now.
    while (m_nActive > 0) ChangeActive(-1);
    return RES_OK;
}

int32_t CDmx::SetChannelCount(int32_t nCount)
{
    // A larger table could raise more events for one packet than the event list holds.
    if (nCount < 1 || nCount > kMaxChannels) return RES_FAIL;
    CAutoLock lock(&m_cs);
    // The same count leaves the table and its streams untouched.
    if (nCount == m_nChannels) return RES_OK;
    std::unique_ptr<DmxChannel[]> pTable(new (std::nothrow) DmxChannel[static_cast<size_t>(nCount)]);
    // The old table is still in place here, so a failed allocation changes nothing.
    if (pTable == nullptr) return RES_OUTOFMEMORY;
    const bool bMute = !m_bSpeakerOn.load();
    // New channels take over the speaker switch before the table is put to use.
    for (int32_t c = 0; c < nCount; ++c) pTable[c].bMute.store(bMute);
    m_pChannels = std::move(pTable);
    m_nChannels = nCount;
    // The old start could lie beyond the end of a smaller table.
    m_nStart = 0;
    return RES_OK;
}

int32_t CDmx::GetStat(DmxStat* pStat) const
{
    if (pStat == nullptr) return RES_NULLPOINTER;
    CAutoLock lock(&m_cs);
    *pStat = m_stat;
    // Four entries are always filled: those past the table's end are zero, and channels from the
    // fifth on are not listed.
    for (int32_t c = 0; c < 4; ++c) {
        DmxChannelStat entry{};
        if (c < m_nChannels) {
            const DmxChannel& ch = m_pChannels[c];
            entry.nKeyLo = KeyLow(ch.nKey);
            entry.nKeyHi = static_cast<int32_t>(static_cast<uint32_t>(ch.nKey >> 32));
            entry.nState = ch.nState;
        }
        pStat->aCh[c] = entry;
    }
    return RES_OK;
}

void CDmx::EnableSpeaker(bool bEnable)
{
    // Keeps SetChannelCount from swapping the table during the loop, and from building a new one
    // with the old switch value.
    CAutoLock lock(&m_cs);
    for (int32_t c = 0; c < m_nChannels; ++c) m_pChannels[c].bMute.store(!bEnable);
    m_bSpeakerOn.store(bEnable);
}

void CDmx::FireEvents(const EventList& events)
{
    CTopoCtx* pOwner = GetOwner();
    if (pOwner == nullptr) return;
    // Fired in the order they were added, so an end comes before the start that replaced it.
    // Without an owner they are dropped.
    for (const Event& event : events) pOwner->FireEvent(kEventCode, event.nKeyLo, event.nValue);
}
