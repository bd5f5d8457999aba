// The engine's view of a topology (the generic one, nothing added) and the statistics part that the product
// topology carries beside it.
#pragma once

#include <cstdint>

#include "comp/libKXEng/graph/topo.h"
#include "zavo_engine_stat.h"

struct JitterStat;
struct DmxStat;

class CEngineTopo : public CTopo {};

// The accumulators of the engine's running figures: how long the graph ran and how often it started, and the
// speakers' jitter and the demultiplexer's counters summed over the active periods. A period of 5 s or less is
// taken back when it closes. Times are 100-ns counts of the process clock. Touched only on the host's thread
// (the life cycle and the reports), so without a lock; the records are read through their owners' own locks.
class CEngineStat {
public:
    static constexpr int32_t kJitterWords = 273; // the jitter record's 32-bit words
    static constexpr int32_t kDmxWords = 26;     // the demultiplexer record's
    static constexpr int32_t kExtraWords = 12;
    // Periods up to this long (5 s) do not count.
    static constexpr int64_t kMinPeriod100ns = 50000000;

    // The statistics server's record (2664 bytes).
    virtual int32_t GetServerRecord(void* pRecord) = 0;

    // Clears every figure and starts the life span from now.
    void ResetStat();
    // After the generic start, with its result: opens a period or counts a failed start.
    void NoteStart(int32_t nStartResult);
    // For a running graph, before its nodes stop (the jitter buffers fill their records only while they run):
    // closes the period and, when it counted, adds the speakers' figures. The demultiplexer's follow with
    // AddDmxStat once the nodes have stopped.
    void NoteStop();
    // Closes the open period; one of 5 s or less is taken back.
    void EndActivePeriod();
    // When the last period counted, adds the speaker's jitter record (all words but the one at byte 20, up to
    // byte 444) to both totals.
    void AddJitterStat(int32_t nSpeaker);
    // When the last period counted, keeps the demultiplexer's record as the period's and adds its occupancy
    // times to the life totals.
    void AddDmxStat();

    // The call reports: 0x80000001 for a null record, else 0.
    int32_t GetCallStat(SP_ENG_CALL_STAT* pReport);
    int32_t GetCallStatAndRestart(SP_ENG_CALL_STAT* pReport);
    // The speakers' jitter figures (the array at 248 stays 0): 0x80000001 for a null record, else 0.
    int32_t GetSpeakerStat(SP_ENG_STAT* pStat);

protected:
    ~CEngineStat() = default;
    // Speakers whose jitter records count.
    virtual int32_t GetStatSpeakerCount() const = 0;
    // One speaker's jitter record, cleared before: false when the speaker has no jitter buffer.
    virtual bool FetchJitterStat(int32_t nSpeaker, JitterStat* pStat) = 0;
    // The demultiplexer's record, cleared before: false without a demultiplexer.
    virtual bool FetchDmxStat(DmxStat* pStat) = 0;

private:
    struct Totals {
        uint32_t anJitter[kJitterWords];
        uint32_t anDmx[kDmxWords];
        uint32_t anExtra[kExtraWords];
    };
    bool LastPeriodCounts() const { return m_nLastPeriod > kMinPeriod100ns; }
    // The life span so far.
    int64_t Elapsed100ns() const;
    static void FillReport(const Totals& totals, SP_ENG_CALL_STAT* pReport);

    int64_t m_nStartTime = 0;
    int64_t m_nTotalActive = 0;
    int32_t m_nActivePeriods = 0;
    int64_t m_nPeriodStart = 0;
    int32_t m_nFailedStarts = 0;
    int32_t m_nLastStartFailed = 0;
    int64_t m_nLastPeriod = 0;
    Totals m_life{};   // since the last reset
    Totals m_period{}; // the last closed period
    bool m_bActive = false;
};
