// The engine's running figures on the manual clock, over a topology without nodes whose jitter and
// demultiplexer records are fakes: period bookkeeping, the call reports, the per-speaker record and its host
// form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comp/libKXEng/engine/host_stat.h"
#include "comp/libKXEng/engine/stat_serv.h"
#include "comp/libKXEng/jitter/jitter_stat.h"
#include "comp/libKXEng/netsrc/dmx.h"
#include "comp/libKXEng/topo/kx_topo.h"
#include "comp/libKXEng/topo/stat_win.h"
#include "tests/common/testkit.h"

namespace {

constexpr int32_t kFail = static_cast<int32_t>(0x80000005);

// The jitter records fill only while the graph runs, as a jitter buffer's does: read after the nodes stopped, they
// would stay 0.
class CStatTopo : public CKXTopo {
public:
    CStatTopo() : CKXTopo(NoNodes{}) {}
    ~CStatTopo() override { Stop(); }

    // Word w of speaker i's record is anWord[w] * (i + 1); speakers listed in missing have no jitter buffer.
    std::vector<int32_t> anWord = std::vector<int32_t>(kJitterWords, 0);
    std::vector<int32_t> missing;
    int32_t anChTime[4] = {100, 200, 300, 400};
    int32_t nClosedAtStop = 50;
    int32_t nDmxErr = 7;
    int32_t nSpeakers = kSpeakerCount;
    int32_t nFetches = 0;

    // Start through the topology's bookkeeping with a given generic result (the empty graph always starts).
    void StartWith(int32_t nResult)
    {
        Stop();
        NoteStart(nResult);
    }

protected:
    int32_t GetStatSpeakerCount() const override { return nSpeakers; }
    bool FetchJitterStat(int32_t nSpeaker, JitterStat* pStat) override
    {
        for (int32_t n : missing)
            if (n == nSpeaker) return false;
        ++nFetches;
        if (!IsRunning()) return true;
        std::vector<int32_t> words(kJitterWords);
        for (int32_t w = 0; w < kJitterWords; ++w) words[w] = anWord[w] * (nSpeaker + 1);
        std::memcpy(pStat, words.data(), sizeof(*pStat));
        return true;
    }
    // Like the demultiplexer's, this record stays readable after the stop, and the stop closes the occupancy of
    // the streams still active (nClosedAtStop ms more in entry 0).
    bool FetchDmxStat(DmxStat* pStat) override
    {
        std::memcpy(pStat->anChTime, anChTime, sizeof(anChTime));
        if (!IsRunning()) pStat->anChTime[0] += nClosedAtStop;
        pStat->nErrPkt = nDmxErr;
        return true;
    }
};

SP_ENG_CALL_STAT Report(CStatTopo& topo)
{
    SP_ENG_CALL_STAT report;
    std::memset(&report, 0x55, sizeof(report));
    EXPECT_EQ(topo.GetCallStat(&report), 0);
    return report;
}

SP_ENG_CALL_STAT PeriodReport(CStatTopo& topo)
{
    SP_ENG_CALL_STAT report;
    std::memset(&report, 0x55, sizeof(report));
    EXPECT_EQ(topo.GetCallStatAndRestart(&report), 0);
    return report;
}

class EngineStat : public ::testing::Test {
protected:
    EngineStat()
    {
        // Late frames (word 1), trimmed (4), the unsummed word 5, concealed (7), delay (10), arrival entries.
        topo.anWord[1] = 3;
        topo.anWord[4] = 2;
        topo.anWord[5] = 1000;
        topo.anWord[7] = 5;
        topo.anWord[10] = 4;
        topo.anWord[12] = 1;
        topo.anWord[17] = 2;
        topo.anWord[21] = 1;
        topo.anWord[112] = 9999; // beyond byte 444: never summed
        topo.Init();
    }
    testkit::CManualClockScope clock;
    CStatTopo topo;
};

// Sum over five speakers of word * (i + 1).
constexpr int32_t Over5(int32_t n) { return n * 15; }

TEST_F(EngineStat, PeriodOfFiveSecondsOrLessIsTakenBack)
{
    ASSERT_EQ(topo.Start(), 0);
    clock.AdvanceMs(5000);
    ASSERT_EQ(topo.Stop(), 0);
    clock.AdvanceMs(1000);
    const SP_ENG_CALL_STAT r = Report(topo);
    EXPECT_EQ(r.nElapsedMs, 6000u);
    EXPECT_EQ(r.nActiveMs, 0u);
    EXPECT_EQ(r.nActivePeriods, 0);
    EXPECT_EQ(r.nFailedStarts, 0);
    EXPECT_EQ(r.anJitterHead[1], 0);
    EXPECT_EQ(r.anChTime[0], 0);
    EXPECT_EQ(topo.nFetches, 0) << "no record is read for a period that does not count";
    EXPECT_EQ(PeriodReport(topo).nActiveMs, 0u);
}

TEST_F(EngineStat, CountedPeriodAddsJitterReadBeforeAndOccupancyReadAfterTheNodesStop)
{
    ASSERT_EQ(topo.Start(), 0);
    clock.AdvanceMs(2000);
    EXPECT_EQ(Report(topo).nActivePeriods, 1) << "an open period counts";
    clock.AdvanceMs(4000);
    ASSERT_EQ(topo.Stop(), 0);
    const SP_ENG_CALL_STAT r = Report(topo);
    EXPECT_EQ(r.nActiveMs, 6000u);
    EXPECT_EQ(r.nActivePeriods, 1);
    EXPECT_EQ(r.anJitterHead[0], 0);
    EXPECT_EQ(r.anJitterHead[1], Over5(3));
    EXPECT_EQ(r.anJitterHead[4], Over5(2));
    EXPECT_EQ(r.anJitterConceal[1], Over5(5));
    EXPECT_EQ(r.nArrivalShort, Over5(1));
    EXPECT_EQ(r.nArrivalMid, Over5(2));
    EXPECT_EQ(r.nArrivalLong, Over5(1)) << "word 5 and the words beyond byte 444 are not summed";
    EXPECT_EQ(r.anChTime[0], 150) << "the occupancy that the stop closed counts";
    EXPECT_EQ(r.anChTime[3], 400);
    EXPECT_EQ(r.nReserved, 0);

    // A second counted period adds to the life totals; the period report holds only the last one.
    ASSERT_EQ(topo.Start(), 0);
    clock.AdvanceMs(7000);
    ASSERT_EQ(topo.Stop(), 0);
    const SP_ENG_CALL_STAT life = Report(topo);
    EXPECT_EQ(life.nActiveMs, 13000u);
    EXPECT_EQ(life.nActivePeriods, 2);
    EXPECT_EQ(life.anJitterHead[1], 2 * Over5(3));
    EXPECT_EQ(life.anChTime[1], 400);
    const SP_ENG_CALL_STAT period = PeriodReport(topo);
    EXPECT_EQ(period.nActiveMs, 7000u);
    EXPECT_EQ(period.nActivePeriods, 1);
    EXPECT_EQ(period.nFailedStarts, 0);
    EXPECT_EQ(period.anJitterHead[1], Over5(3));
    EXPECT_EQ(period.anChTime[1], 200);
    EXPECT_EQ(period.nReserved, 0);
    // Restart clears only the last period.
    const SP_ENG_CALL_STAT again = PeriodReport(topo);
    EXPECT_EQ(again.nActiveMs, 0u);
    EXPECT_EQ(again.anJitterHead[1], Over5(3));
    EXPECT_EQ(Report(topo).nActiveMs, 13000u);
}

// The report word that jitter-record word w is summed into, or -1 for a word that no report shows.
int32_t ReportWordOf(int32_t w)
{
    if (w >= 0 && w <= 4) return 4 + w;   // late frames, trimmed frames and their neighbours
    if (w >= 6 && w <= 9) return 9 + w - 6; // concealed frames and their neighbours
    if (w == 11) return 13;
    if (w >= 12 && w <= 16) return 14; // arrival-interval entries 0 to 4
    if (w >= 17 && w <= 19) return 15; // entries 5 to 7
    if (w >= 20 && w <= 111) return 16; // entries 8 and 9 and the words up to byte 444
    return -1;                         // word 5, the measured delay (10) and everything past byte 444
}

// One jitter word at a time, over a counted period: it reaches exactly its report word in both reports, so the
// arrival ranges hold at their edges and no word strays into a neighbour.
TEST(EngineStatSums, EachJitterWordLandsInItsReportWord)
{
    testkit::CManualClockScope clock;
    constexpr int32_t kReportWords = sizeof(SP_ENG_CALL_STAT) / 4;
    for (int32_t w = 0; w < CEngineStat::kJitterWords; ++w) {
        SCOPED_TRACE("jitter word " + std::to_string(w));
        CStatTopo topo;
        topo.anWord[w] = 1;
        topo.Init();
        ASSERT_EQ(topo.Start(), 0);
        clock.AdvanceMs(6000);
        ASSERT_EQ(topo.Stop(), 0);
        const SP_ENG_CALL_STAT reports[] = {Report(topo), PeriodReport(topo)};
        for (const SP_ENG_CALL_STAT& report : reports) {
            int32_t anWords[kReportWords];
            std::memcpy(anWords, &report, sizeof(anWords));
            // Words 0 to 3 are times and counts; 17 to 21 the occupancy and the extra block.
            for (int32_t r = 4; r <= 16; ++r)
                EXPECT_EQ(anWords[r], r == ReportWordOf(w) ? Over5(1) : 0) << "report word " << r;
        }
    }
}

TEST_F(EngineStat, SpeakersWithoutJitterBufferAreSkipped)
{
    topo.missing = {1, 3};
    ASSERT_EQ(topo.Start(), 0);
    clock.AdvanceMs(6000);
    ASSERT_EQ(topo.Stop(), 0);
    EXPECT_EQ(Report(topo).anJitterHead[1], 3 * (1 + 3 + 5));
}

TEST_F(EngineStat, FailedStartIsCountedAndClosesNothing)
{
    topo.StartWith(kFail);
    clock.AdvanceMs(6000);
    topo.Stop();
    EXPECT_EQ(Report(topo).nFailedStarts, 1);
    EXPECT_EQ(Report(topo).nActivePeriods, 0);
    EXPECT_EQ(PeriodReport(topo).nFailedStarts, 1);
    ASSERT_EQ(topo.Start(), 0);
    EXPECT_EQ(PeriodReport(topo).nFailedStarts, 0) << "a successful start clears the flag";
    EXPECT_EQ(Report(topo).nFailedStarts, 1);
}

TEST_F(EngineStat, StartOnARunningGraphClosesThePeriodOnce)
{
    ASSERT_EQ(topo.Start(), 0);
    clock.AdvanceMs(6000);
    ASSERT_EQ(topo.Start(), 0);
    EXPECT_EQ(topo.nFetches, CKXTopo::kSpeakerCount) << "one close, one read per speaker";
    clock.AdvanceMs(1000);
    ASSERT_EQ(topo.Stop(), 0);
    const SP_ENG_CALL_STAT r = Report(topo);
    EXPECT_EQ(r.nActivePeriods, 1);
    EXPECT_EQ(r.nActiveMs, 6000u);
    EXPECT_EQ(r.anJitterHead[1], Over5(3));
}

TEST_F(EngineStat, InitResetsEverything)
{
    ASSERT_EQ(topo.Start(), 0);
    clock.AdvanceMs(6000);
    topo.Stop();
    clock.AdvanceMs(500);
    topo.Init();
    clock.AdvanceMs(250);
    const SP_ENG_CALL_STAT r = Report(topo);
    EXPECT_EQ(r.nElapsedMs, 250u);
    EXPECT_EQ(r.nActiveMs, 0u);
    EXPECT_EQ(r.nActivePeriods, 0);
    EXPECT_EQ(r.anJitterHead[1], 0);
    EXPECT_EQ(r.anChTime[0], 0);
}

TEST_F(EngineStat, ServerRecordHasItsTwoWordsOnly)
{
    std::vector<int32_t> record(2664 / 4, 0x5A5A5A5A);
    ASSERT_EQ(topo.GetServerRecord(record.data()), 0);
    EXPECT_EQ(record[0], 0) << "no network sink here";
    EXPECT_EQ(record[1], 4);
    for (size_t i = 2; i < record.size(); ++i) ASSERT_EQ(record[i], 0) << "word " << i;
    EXPECT_EQ(topo.GetServerRecord(nullptr), static_cast<int32_t>(0x80000001));
}

// The statistics window's thread, were it opened, runs until the window closes; a window still open when it goes
// is closed first. The statistics server is never started and holds no socket.
TEST(EngineStatDormant, WindowThreadEndsWithItsCloseAndTheServerHoldsNothing)
{
    struct CTestWin : CStatWin {
        using CStatWin::Close;
        using CStatWin::Open;
    };
    {
        CTestWin window;
        ASSERT_EQ(window.Open(), 0);
        const HANDLE hThread = window.GetThreadHandle();
        EXPECT_NE(hThread, nullptr);
        EXPECT_EQ(window.Open(), 0) << "an open window stays open";
        EXPECT_EQ(window.GetThreadHandle(), hThread);
        window.Close();
        EXPECT_EQ(window.GetThreadHandle(), nullptr);
        window.Close();
        ASSERT_EQ(window.Open(), 0);
    }
    CStatServ server;
    EXPECT_FALSE(server.IsStarted());
    EXPECT_FALSE(server.HasSocket());
}

TEST_F(EngineStat, NullRecords)
{
    EXPECT_EQ(topo.GetCallStat(nullptr), static_cast<int32_t>(0x80000001));
    EXPECT_EQ(topo.GetCallStatAndRestart(nullptr), static_cast<int32_t>(0x80000001));
    EXPECT_EQ(topo.GetStat(nullptr), static_cast<int32_t>(0x80000001));
}

// Every source word distinct: speaker i's word w is (i + 1) * 1000 + w.
class CLayoutTopo : public CStatTopo {
public:
    CLayoutTopo()
    {
        for (int32_t w = 0; w < kJitterWords; ++w) anWord[w] = 0;
    }

protected:
    bool FetchJitterStat(int32_t nSpeaker, JitterStat* pStat) override
    {
        std::vector<int32_t> words(kJitterWords);
        for (int32_t w = 0; w < kJitterWords; ++w) words[w] = (nSpeaker + 1) * 1000 + w;
        std::memcpy(pStat, words.data(), sizeof(*pStat));
        pStat->fLossRatio = 0.25f * static_cast<float>(nSpeaker + 1);
        return true;
    }
};

int32_t Word(const void* pRecord, int32_t nByte)
{
    int32_t n;
    std::memcpy(&n, static_cast<const uint8_t*>(pRecord) + nByte, 4);
    return n;
}

constexpr int32_t W(int32_t nSpeaker, int32_t nByte) { return (nSpeaker + 1) * 1000 + nByte / 4; }

struct ArrayCase {
    int32_t nByte;       // in the statistics record
    int32_t nSourceByte; // in the jitter record
    int32_t nWords;      // per speaker
};

TEST(EngineStatLayout, TopologyAndHostRecords)
{
    CLayoutTopo topo;
    SP_ENG_STAT own;
    std::memset(&own, 0x77, sizeof(own));
    ASSERT_EQ(topo.GetStat(&own), 0);

    const ArrayCase cases[] = {
        {24, 40, 1},    {56, 868, 1},   {120, 876, 1},  {152, 880, 1},  {184, 1088, 1}, {216, 28, 1},
        {280, 884, 10}, {600, 924, 1},  {632, 928, 1},  {664, 932, 10}, {1016, 972, 1}, {1368, 976, 1},
        {1400, 980, 20}, {2040, 1060, 1}, {2072, 1064, 1}, {2104, 1068, 1}, {2136, 1072, 1}, {2168, 1076, 1},
        {2200, 1080, 1}, {2232, 1084, 1},
    };
    auto sumOver = [](auto f) {
        int32_t n = 0;
        for (int32_t i = 0; i < 5; ++i) n += f(i);
        return n;
    };
    EXPECT_EQ(Word(&own, 0), sumOver([](int32_t i) {
                  int32_t n = 0;
                  for (int32_t b = 0; b <= 20; b += 4) n += W(i, b);
                  return n;
              }));
    EXPECT_EQ(Word(&own, 4), sumOver([](int32_t i) { return W(i, 864); }));
    EXPECT_EQ(Word(&own, 8), sumOver([](int32_t i) { return W(i, 0) + W(i, 4) + W(i, 16); }));
    EXPECT_EQ(Word(&own, 12), sumOver([](int32_t i) { return W(i, 856); }));
    EXPECT_EQ(Word(&own, 16), sumOver([](int32_t i) { return W(i, 852) + W(i, 860); }));
    EXPECT_EQ(Word(&own, 20), 5);
    for (const ArrayCase& c : cases) {
        for (int32_t i = 0; i < SP_ENG_STAT_MAX_SPEAKERS; ++i) {
            for (int32_t k = 0; k < c.nWords; ++k) {
                const int32_t nAt = c.nByte + (i * c.nWords + k) * 4;
                EXPECT_EQ(Word(&own, nAt), i < 5 ? W(i, c.nSourceByte + 4 * k) : 0) << "byte " << nAt;
            }
        }
    }
    for (int32_t i = 0; i < SP_ENG_STAT_MAX_SPEAKERS; ++i) {
        EXPECT_EQ(own.anDiscarded[i], i < 5 ? W(i, 852) + W(i, 860) : 0);
        EXPECT_EQ(own.afLossRatio[i], i < 5 ? 0.25f * static_cast<float>(i + 1) : 0.0f);
        EXPECT_EQ(own.anConcealRuns[i], 0) << "the topology leaves the run counts to the engine";
    }
    for (uint8_t b : own.abReserved) EXPECT_EQ(b, 0);

    // The host's form: the run counts filled, the reserved bytes and entries beyond the count untouched.
    SP_ENG_STAT host;
    std::memset(&host, 0xAA, sizeof(host));
    WriteHostStat(own, &host);
    SP_ENG_STAT expect;
    std::memset(&expect, 0xAA, sizeof(expect));
    std::memcpy(&expect, &own, 24);
    for (const ArrayCase& c : cases) {
        std::memcpy(reinterpret_cast<uint8_t*>(&expect) + c.nByte, reinterpret_cast<uint8_t*>(&own) + c.nByte,
                    5 * 4 * c.nWords);
    }
    std::memcpy(expect.afLossRatio, own.afLossRatio, 5 * 4);
    std::memcpy(expect.anDiscarded, own.anDiscarded, 5 * 4);
    for (int32_t i = 0; i < 5; ++i) {
        int32_t n = 0;
        for (int32_t k = 0; k < 10; ++k) n += W(i, 884 + 4 * k);
        expect.anConcealRuns[i] = n;
    }
    EXPECT_EQ(std::memcmp(&host, &expect, sizeof(host)), 0);

    // The count is the host's bound: at most the arrays' length.
    own.nSpeakers = 100;
    std::memset(&host, 0xAA, sizeof(host));
    WriteHostStat(own, &host);
    EXPECT_EQ(host.anDelay[7], own.anDelay[7]);
    EXPECT_EQ(host.abReserved[0], 0xAA);
    own.nSpeakers = -3;
    std::memset(&host, 0xAA, sizeof(host));
    WriteHostStat(own, &host);
    EXPECT_EQ(host.nSpeakers, -3);
    EXPECT_EQ(static_cast<uint32_t>(host.anDelay[0]), 0xAAAAAAAAu);
}

} // namespace
