// The demultiplexer ("dmx"): gives every remote stream one of a fixed number of output channels and passes its
// packets on that channel's pin, where one speaker's receive chain begins. It ends streams on their end of
// stream, after 5 s of silence, or when a newer stream takes the channel, reports stream starts and ends as
// events, mutes all channels while the speaker is off, and keeps counters for the engine statistics.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "comp/libKXEng/graph/parser_base.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "platform/win/sync.h"

// One channel of the table.
struct DmxChannel {
    enum State : int32_t { kFree = 0, kActive = 1, kEnded = 2 };

    int32_t nState = kFree;
    bool bEosDue = true;        // the channel's next output is an end of stream
    int64_t nLastTime = 0;      // arrival time of its last packet, 100-ns units
    std::atomic<bool> bMute{false};
    uint64_t nKey = 0;
    CRefHolder<CDatBuf> pPending; // waiting to leave on the channel's pin
};

// The statistics record of GetStat (104 bytes).
struct DmxChannelStat {
    int32_t nKeyLo;
    int32_t nKeyHi;
    int32_t nState;
    int32_t nReserved;
};

struct DmxStat {
    DmxChannelStat aCh[4]; // the first min(channel count, 4) channels, filled when the record is read
    int32_t nErrPkt;       // packets the header reader refused
    int32_t nOutOfCh;      // packets dropped because no channel could be given
    int32_t nPreempt;      // streams that took an active channel
    int32_t nPurged;       // streams ended by the idle sweep
    int32_t nIdle;         // channels not active
    int32_t nHb;           // never counted
    int32_t anChTime[4];   // ms; entry k accumulates the time spent with k + 1 channels active (3: four or more)
};
static_assert(sizeof(DmxChannelStat) == 16, "channel entry");
static_assert(offsetof(DmxStat, aCh) == 0, "channel entries");
static_assert(offsetof(DmxStat, nErrPkt) == 64, "nErrPkt");
static_assert(offsetof(DmxStat, nOutOfCh) == 68, "nOutOfCh");
static_assert(offsetof(DmxStat, nPreempt) == 72, "nPreempt");
static_assert(offsetof(DmxStat, nPurged) == 76, "nPurged");
static_assert(offsetof(DmxStat, nIdle) == 80, "nIdle");
static_assert(offsetof(DmxStat, nHb) == 84, "nHb");
static_assert(offsetof(DmxStat, anChTime) == 88, "anChTime");
static_assert(sizeof(DmxStat) == 104, "statistics record");

class CDmx : public CParserBase {
public:
    static constexpr int32_t kEventCode = 3000;
    static constexpr int32_t kDefaultChannels = 4;
    // One channel for each speaker the engine plays.
    static constexpr int32_t kMaxChannels = 5;

    CDmx();
    ~CDmx() override;
    CDmx(const CDmx&) = delete;
    CDmx& operator=(const CDmx&) = delete;

    int32_t GetInputCount(int32_t* pnCount) override { return ReportCount(pnCount, 1); }
    int32_t GetOutputCount(int32_t* pnCount) override;
    // Input pin 0 and output pins 0 to count - 1 offer the voice type at index 0 and accept any type.
    int32_t GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    int32_t SetInputType(int32_t nPin, const CParStrmType* pType) override;
    int32_t GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    int32_t SetOutputType(int32_t nPin, const CParStrmType* pType) override;
    int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t GetOutputBufferReq(int32_t nPin, BufferReq* pReq) override;
    // A received packet on pin 0 (0 whatever becomes of it), or null to run the idle sweep at the present time.
    int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) override;
    // The channel's output: an end of stream when one is due, else its pending packet (DBF_MUTE added while
    // muted), else 4.
    int32_t ProcessOutput(int32_t nPin, CDatBuf* pBuf) override;
    // Reset every channel; StartParser also clears the statistics, StopParser logs them and closes the
    // occupancy periods.
    int32_t StartParser() override;
    int32_t StopParser() override;

    // A new table of n free channels when n differs from the count: 0, or -1 for n < 1 or above kMaxChannels (the
    // table stays).
    int32_t SetChannelCount(int32_t nCount);
    int32_t GetChannelCount() const;
    // Copies the statistics record; 0x80000001 for null.
    int32_t GetStat(DmxStat* pStat) const;
    // The speaker switch: every channel is muted while it is off.
    void EnableSpeaker(bool bEnable);
    bool IsSpeakerEnabled() const { return m_bSpeakerOn.load(); }

private:
    struct Event {
        int32_t nKeyLo;
        int32_t nValue;
    };
    // Events gathered under the lock and raised after it, in a list of fixed size so that no packet allocates.
    // One packet raises at most one event more than there are channels: a pre-emption ends the old stream and
    // starts the new one, then the sweep ends every other channel.
    class EventList {
    public:
        static constexpr int32_t kCapacity = kMaxChannels + 1;
        void Add(uint64_t nKey, int32_t nValue);
        const Event* begin() const { return m_aEvents; }
        const Event* end() const { return m_aEvents + m_nCount; }

    private:
        Event m_aEvents[kCapacity];
        int32_t m_nCount = 0;
    };

    bool ValidOutput(int32_t nPin) const;
    // Channel assignment for one packet: the channel the packet goes to, or -1.
    int32_t Assign(uint64_t nKey, bool bEos, int64_t nTime, EventList* pEvents);
    void Sweep(int64_t nNow, EventList* pEvents);
    // Ends an active channel (end of stream or idle sweep).
    void EndChannel(DmxChannel* pCh, EventList* pEvents);
    // A stream took a free or ended channel (+1) or ended (-1): moves nIdle and the occupancy periods.
    void ChangeActive(int32_t nDelta);
    void AddPeriodTime(int32_t nIndex, int64_t nNow);
    void ResetChannels();
    void FireEvents(const EventList& events);

    // Guards the table's keys, states, pending buffers and the statistics; no event is raised under it.
    mutable CRITICAL_SECTION m_cs;
    std::unique_ptr<DmxChannel[]> m_pChannels;
    int32_t m_nChannels = 0;
    int32_t m_nStart = 0;
    std::atomic<bool> m_bSpeakerOn{true};
    DmxStat m_stat{};
    int32_t m_nActive = 0;              // channels active since the start, as the occupancy periods count them
    int64_t m_anPeriodStart[4] = {};
};
