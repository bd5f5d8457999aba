/*
 * Turns the graph's start and stop notices into run times and counts, and adds up the nodes'
 * records as plain arrays of 32-bit words. Closing a period sets m_nLastPeriod, which then decides
 * whether the jitter and demultiplexer records are added, so NoteStop has to come before
 * AddDmxStat. Sums go to a life total and to a total for the last period, and one report reads
 * each. The per-speaker report bypasses both totals and fetches the records at the time of the
 * call.
 */
#include "comp/libKXEng/topo/engine_topo.h"

#include <cstring>

#include "comp/libKXEng/jitter/jitter_stat.h"
#include "comp/libKXEng/netsrc/dmx.h"
#include "platform/win/clock.h"

namespace {

constexpr int32_t kJitterSkippedWord = 5;  // byte 20: never summed
constexpr int32_t kJitterLastSummed = 111; // byte 444
constexpr int32_t kDmxChTime = 22;         // byte 88: the four occupancy times

// 10000 units of 100 ns make 1 ms, so 50000000 gives 5000. The cast keeps the low 32 bits, which
// wrap after about 49.7 days.
constexpr uint32_t Ms(int64_t n100ns) { return static_cast<uint32_t>(n100ns / 10000); }

// Copies the record so that its fields can be reached by word index, floats as their raw bits;
// pWords must have room for sizeof(T) bytes.
template <class T>
void ReadWords(const T& record, uint32_t* pWords)
{
    static_assert(sizeof(T) % 4 == 0, "records are whole words");
    std::memcpy(pWords, &record, sizeof(T));
}

// Sum of words nFirst to nLast, wrapping as 32-bit counters do.
int32_t SumWords(const uint32_t* pWords, int32_t nFirst, int32_t nLast)
{
    // Added up unsigned because signed overflow would be undefined behaviour.
    uint32_t nSum = 0;
    for (int32_t i = nFirst; i <= nLast; ++i) nSum += pWords[i];
    return static_cast<int32_t>(nSum);
}

} // namespace

void CEngineStat::ResetStat()
{
    m_nTotalActive = m_nPeriodStart = m_nLastPeriod = 0;
    m_nActivePeriods = m_nFailedStarts = m_nLastStartFailed = 0;
    m_life = Totals{};
    m_period = Totals{};
    m_bActive = false;
    m_nStartTime = platform::ClockNow100ns();
}

void CEngineStat::NoteStart(int32_t nStartResult)
{
    if (nStartResult == 0) {
        // Counted in advance; EndActivePeriod takes it back if the period proves too short.
        ++m_nActivePeriods;
        m_nLastStartFailed = 0;
        m_nPeriodStart = platform::ClockNow100ns();
        m_bActive = true;
    } else {
        ++m_nFailedStarts;
        m_nLastStartFailed = 1;
        m_bActive = false;
    }
    // While the new period is open LastPeriodCounts is false, so no record can be added on the
    // strength of the previous period.
    m_nLastPeriod = 0;
}

void CEngineStat::NoteStop()
{
    // Must come first: it sets the m_nLastPeriod that AddJitterStat and the test below rely on.
    EndActivePeriod();
    // Cleared once for all speakers, since AddJitterStat adds each one on top of the others. After
    // a period that does not count, these sums stay 0.
    std::memset(m_period.anJitter, 0, sizeof(m_period.anJitter));
    const int32_t nSpeakers = GetStatSpeakerCount();
    for (int32_t i = 0; i < nSpeakers; ++i) AddJitterStat(i);
    if (LastPeriodCounts()) std::memset(m_period.anExtra, 0, sizeof(m_period.anExtra));
}

void CEngineStat::EndActivePeriod()
{
    // The flag makes a second call harmless: without an open period neither the total nor the
    // count changes.
    if (m_bActive) {
        m_nLastPeriod = platform::ClockNow100ns() - m_nPeriodStart;
        // The comparison is strict: 7 s adds 70000000 to the total, while exactly 5 s is dropped,
        // undoing the count from NoteStart.
        if (LastPeriodCounts()) {
            m_nTotalActive += m_nLastPeriod;
        } else {
            --m_nActivePeriods;
            m_nLastPeriod = 0;
        }
    }
    m_bActive = false;
}

void CEngineStat::AddJitterStat(int32_t nSpeaker)
{
    if (!LastPeriodCounts()) return;
    JitterStat stat{};
    if (!FetchJitterStat(nSpeaker, &stat)) return;
    uint32_t anWords[kJitterWords];
    ReadWords(stat, anWords);
    // Words past 111, and the skipped word 5, stay 0 in both totals.
    for (int32_t i = 0; i <= kJitterLastSummed; ++i) {
        if (i == kJitterSkippedWord) continue;
        m_life.anJitter[i] += anWords[i];
        m_period.anJitter[i] += anWords[i];
    }
}

void CEngineStat::AddDmxStat()
{
    if (!LastPeriodCounts()) return;
    DmxStat stat{};
    if (!FetchDmxStat(&stat)) return;
    // Overwrites the period's record instead of adding to it. Only words 22 to 25, the last four
    // of the 26, go on into the life totals.
    ReadWords(stat, m_period.anDmx);
    for (int32_t i = kDmxChTime; i < kDmxChTime + 4; ++i) m_life.anDmx[i] += m_period.anDmx[i];
}

int64_t CEngineStat::Elapsed100ns() const { return platform::ClockNow100ns() - m_nStartTime; }

// Works on either total. Words 5 and 10 are not reported, and words 12 to 111 are folded into
// three sums of 5, 3 and 92 words.
void CEngineStat::FillReport(const Totals& totals, SP_ENG_CALL_STAT* pReport)
{
    const uint32_t* pJ = totals.anJitter;
    for (int32_t i = 0; i < 5; ++i) pReport->anJitterHead[i] = static_cast<int32_t>(pJ[i]);
    for (int32_t i = 0; i < 4; ++i) pReport->anJitterConceal[i] = static_cast<int32_t>(pJ[6 + i]);
    pReport->nJitterWord11 = static_cast<int32_t>(pJ[11]);
    pReport->nArrivalShort = SumWords(pJ, 12, 16);
    pReport->nArrivalMid = SumWords(pJ, 17, 19);
    pReport->nArrivalLong = SumWords(pJ, 20, kJitterLastSummed);
    for (int32_t i = 0; i < 4; ++i) pReport->anChTime[i] = static_cast<int32_t>(totals.anDmx[kDmxChTime + i]);
    pReport->nReserved = static_cast<int32_t>(totals.anExtra[0]);
}

int32_t CEngineStat::GetCallStat(SP_ENG_CALL_STAT* pReport)
{
    if (!pReport) return static_cast<int32_t>(0x80000001);
    pReport->nElapsedMs = Ms(Elapsed100ns());
    // Covers closed periods only: while the graph runs, the open period is already in
    // nActivePeriods but adds no time here yet.
    pReport->nActiveMs = Ms(m_nTotalActive);
    pReport->nActivePeriods = m_nActivePeriods;
    pReport->nFailedStarts = m_nFailedStarts;
    FillReport(m_life, pReport);
    return 0;
}

int32_t CEngineStat::GetCallStatAndRestart(SP_ENG_CALL_STAT* pReport)
{
    if (!pReport) return static_cast<int32_t>(0x80000001);
    pReport->nElapsedMs = Ms(Elapsed100ns());
    pReport->nActiveMs = Ms(m_nLastPeriod);
    pReport->nActivePeriods = 1;
    pReport->nFailedStarts = m_nLastStartFailed;
    FillReport(m_period, pReport);
    // Nothing else is reset: until another period closes, a second call reports 0 active ms with
    // the same period sums, and the elapsed time still runs from ResetStat.
    m_nLastPeriod = 0;
    return 0;
}

int32_t CEngineStat::GetSpeakerStat(SP_ENG_STAT* pStat)
{
    if (!pStat) return static_cast<int32_t>(0x80000001);
    std::memset(pStat, 0, sizeof(*pStat));
    const int32_t nSpeakers = GetStatSpeakerCount();
    pStat->nSpeakers = nSpeakers;
    uint32_t nHead = 0, nLost = 0, nLateTrim = 0, n856 = 0, nDiscarded = 0;
    // nSpeakers above keeps the full count, while the arrays hold at most SP_ENG_STAT_MAX_SPEAKERS
    // entries.
    for (int32_t i = 0; i < nSpeakers && i < SP_ENG_STAT_MAX_SPEAKERS; ++i) {
        JitterStat stat{};
        // A speaker without a record keeps its zeros and its index, so the entries after it do not
        // move up.
        if (!FetchJitterStat(i, &stat)) continue;
        uint32_t w[kJitterWords];
        ReadWords(stat, w);
        // Includes word 5, which the call totals leave out.
        nHead += static_cast<uint32_t>(SumWords(w, 0, 5));
        nLost += w[216];
        nLateTrim += w[0] + w[1] + w[4];
        n856 += w[214];
        nDiscarded += w[213] + w[215];
        pStat->anDelay[i] = static_cast<int32_t>(w[10]);
        pStat->anWord217[i] = static_cast<int32_t>(w[217]);
        pStat->afLossRatio[i] = stat.fLossRatio;
        pStat->anJitterLenMs[i] = static_cast<int32_t>(w[219]);
        pStat->anReceivedNet[i] = static_cast<int32_t>(w[220]);
        pStat->anPlayed[i] = static_cast<int32_t>(w[272]);
        pStat->anConcealed[i] = static_cast<int32_t>(w[7]);
        // The destination array's size sets how many words are taken from word 221 on; the other
        // run and lateness arrays work the same way.
        std::memcpy(pStat->aanConcealRun[i], &w[221], sizeof(pStat->aanConcealRun[i]));
        pStat->anBreakFrames[i] = static_cast<int32_t>(w[231]);
        pStat->anBreakCount[i] = static_cast<int32_t>(w[232]);
        std::memcpy(pStat->aanBreakRun[i], &w[233], sizeof(pStat->aanBreakRun[i]));
        pStat->anDiscarded[i] = static_cast<int32_t>(w[213] + w[215]);
        pStat->anDropEvents[i] = static_cast<int32_t>(w[243]);
        pStat->anLate[i] = static_cast<int32_t>(w[244]);
        std::memcpy(pStat->aanLateness[i], &w[245], sizeof(pStat->aanLateness[i]));
        pStat->anResets[i] = static_cast<int32_t>(w[265]);
        pStat->anTrimmed[i] = static_cast<int32_t>(w[266]);
        pStat->anSkipped[i] = static_cast<int32_t>(w[267]);
        pStat->anLossBurstResets[i] = static_cast<int32_t>(w[268]);
        pStat->anDiscardedNet[i] = static_cast<int32_t>(w[269]);
        pStat->anReceivedType1[i] = static_cast<int32_t>(w[270]);
        pStat->anHandedOutType1[i] = static_cast<int32_t>(w[271]);
    }
    pStat->nSumHead = static_cast<int32_t>(nHead);
    pStat->nSumLost = static_cast<int32_t>(nLost);
    pStat->nSumLateTrim = static_cast<int32_t>(nLateTrim);
    pStat->nSumWord214 = static_cast<int32_t>(n856);
    pStat->nSumDiscarded = static_cast<int32_t>(nDiscarded);
    return 0;
}
