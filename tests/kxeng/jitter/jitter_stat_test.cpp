// The statistics record of the jitter buffer: when it is written, and its words at their offsets after a stream
// with known late, concealed, trimmed, break and reset numbers.
#include <cstring>
#include <map>
#include <numeric>

#include "tests/kxeng/jitter/jitter_test_fixture.h"

namespace jittertest {
namespace {

int32_t Word(const JitterStat& rec, size_t nOffset)
{
    int32_t n = 0;
    std::memcpy(&n, reinterpret_cast<const uint8_t*>(&rec) + nOffset, sizeof(n));
    return n;
}

float FloatAt(const JitterStat& rec, size_t nOffset)
{
    float f = 0;
    std::memcpy(&f, reinterpret_cast<const uint8_t*>(&rec) + nOffset, sizeof(f));
    return f;
}

JitterStat Filled(uint8_t nByte)
{
    JitterStat rec;
    std::memset(&rec, nByte, sizeof(rec));
    return rec;
}

bool AllBytes(const JitterStat& rec, uint8_t nByte)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&rec);
    return std::all_of(p, p + sizeof(rec), [nByte](uint8_t b) { return b == nByte; });
}

struct WordCase {
    size_t nOffset;
    int32_t nValue;
};

// Every word not listed must be 0.
void ExpectWords(const JitterStat& rec, const std::vector<WordCase>& words)
{
    for (size_t nOffset = 0; nOffset < sizeof(rec); nOffset += 4) {
        if (nOffset == 872) continue; // the loss ratio, a float
        int32_t nWant = 0;
        for (const WordCase& w : words)
            if (w.nOffset == nOffset) nWant = w.nValue;
        EXPECT_EQ(Word(rec, nOffset), nWant) << "offset " << nOffset;
    }
}

TEST_F(JitterTest, GetStatNullRecordDoesNothing) { EXPECT_EQ(Jitter().GetStat(nullptr), 0); }

TEST_F(JitterTest, GetStatLeavesTheRecordWhileStopped)
{
    Run("p1-20 o:1F run3000");
    Jitter().StopParser();
    JitterStat rec = Filled(0xAB);
    EXPECT_EQ(Jitter().GetStat(&rec), 0);
    EXPECT_TRUE(AllBytes(rec, 0xAB));
}

TEST_F(JitterTest, GetStatZeroedDuringTheFirstMinute)
{
    Run("p1-20 o:1F run2979"); // 2999 frames received
    JitterStat rec = Filled(0xAB);
    EXPECT_EQ(Jitter().GetStat(&rec), 0);
    EXPECT_TRUE(AllBytes(rec, 0));
    Run("run1");
    Jitter().GetStat(&rec);
    EXPECT_EQ(rec.nPlayed, 2981);
}

class JitterStatTest : public JitterTest {
protected:
    // A minute of steady speech with the renderer holding 40 ms, then frame 3021 missing (concealed, then late)
    // and nine packet-type-1 frames.
    void PlayFirstPart()
    {
        ScriptResult r = Run("q=40 p1-20 o:1F run3000 t1=1 p3022-3030 t1=0 o*19:f o:L o:3022 p3021");
        for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
    }
};

TEST_F(JitterStatTest, SteadyStreamWithOneLateFrame)
{
    PlayFirstPart();
    testkit::CDebugOutputCapture capture;
    JitterStat rec = Filled(0xAB);
    EXPECT_EQ(Jitter().GetStat(&rec), 0);
    ExpectWords(rec, {
                         {4, 1},        // late
                         {28, 1},       // concealed
                         {40, 18},      // measured delay: the minimum
                         {48, 3030},    // every arrival within 200 ms of the one before
                         {852, 1},      // discarded: the late frame
                         {864, 0},      // lost: the concealed frame came late, so it counts as received
                         {876, 40 + 8 * 20},
                         {880, 3030 - 8},
                         {884, 1},      // one concealment run of 1
                         {972, 1},      // the late run still in progress
                         {976, 1},
                         {980, 1},      // 2 positions late: bucket 0
                         {1076, 1},
                         {1080, 9},
                         {1084, 1},     // 3022; the other eight are still buffered
                         {1088, 3022},
                     });
    EXPECT_EQ(FloatAt(rec, 872), 0.0f);
    EXPECT_NE(capture.Joined().find("[INFO] Ulbar CJitterEx: GetStat [Jitter len=200, BreakCount=0\n"),
              std::string::npos);
}

TEST_F(JitterStatTest, BreakTrimAndResetCounted)
{
    PlayFirstPart();
    // The buffer plays out; frames 3060 and 3062 come after a gap: six concealments, a break of 23 positions,
    // one more concealment. Then 98 frames at once reach the cap (98 with 40 ms in the renderer), which trims
    // them down to 22; then the speaker is switched off.
    ScriptResult r = Run("q=40 p3060 p3062 o*8:f o*6:L o:E o*22:X o:3060 o:L o:3062 p3063-3160 reset");
    for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
    JitterStat rec = Filled(0xAB);
    Jitter().GetStat(&rec);
    const int32_t nPlayed = 3139 - 1;
    const int32_t nLost = 6 + 23 + 1;
    ExpectWords(rec, {
                         {4, 1},
                         {16, 76},          // trimmed
                         {28, 1 + 6 + 1},   // concealed
                         {40, rec.nMeasuredDelay},
                         {48, 3030 + 2 + 98},
                         {852, 1 + 76 + 22}, // late, trimmed, dropped by the reset
                         {864, nLost},
                         {880, 3108},
                         {884, 2},          // concealment runs of 1
                         {904, 1},          // and of 6
                         {924, 23},         // break frames
                         {928, 1},          // break count
                         {968, 1},          // a break of 10 or more
                         {972, 3},          // the late run, the trim, the reset
                         {976, 1},
                         {980, 1},
                         {1060, 1},
                         {1064, 76},
                         {1076, 1 + 76},
                         {1080, 9},
                         {1084, 9},
                         {1088, nPlayed},
                     });
    EXPECT_GE(rec.nMeasuredDelay, 18);
    EXPECT_LE(rec.nMeasuredDelay, 40);
    EXPECT_FLOAT_EQ(FloatAt(rec, 872), static_cast<float>(nLost) / nPlayed);
}

TEST_F(JitterTest, BreakInProgressIsCounted)
{
    // A minute of speech, then a gap with one frame far ahead: six concealments and a break ten positions long
    // so far.
    ScriptResult r = Run("p1-20 o:1F run3000 p3060 o*19:f o*6:L o:E o*9:X");
    for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
    JitterStat rec{};
    Jitter().GetStat(&rec);
    EXPECT_EQ(rec.nBreakFrames, 10);
    EXPECT_EQ(rec.nBreakCount, 1);
    EXPECT_EQ(rec.anBreakRun[9], 1);
    EXPECT_EQ(std::accumulate(std::begin(rec.anBreakRun), std::end(rec.anBreakRun), 0), 1);
    EXPECT_EQ(rec.nConcealed, 6);
    EXPECT_EQ(rec.anConcealRun[5], 1);
}

// The jitter length is reported while the renderer holds 20 to 1000 ms.
TEST_F(JitterTest, JitterLengthWithinTheRenderersRange)
{
    struct Case {
        int32_t nQueuedMs;
        bool bReported;
    };
    for (Case c : {Case{19, false}, Case{20, true}, Case{1000, true}, Case{1001, false}}) {
        SCOPED_TRACE(c.nQueuedMs);
        CJitterDriver driver;
        driver.Jitter().StartParser();
        ScriptResult r = RunScript(&driver, "p1-20 o:1F run3000 q=" + std::to_string(c.nQueuedMs) + " o",
                                   [this](int64_t nMs) { m_clock.AdvanceMs(nMs); });
        for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
        JitterStat rec{};
        driver.Jitter().GetStat(&rec);
        const int32_t nBuffered = driver.Jitter().GetSnapshot().nBuffered;
        EXPECT_EQ(rec.nJitterLenMs, c.bReported ? c.nQueuedMs + nBuffered * 20 : 0);
    }
}

// Each arrival books the time since the one before in 200 ms buckets, the last open; the first goes to bucket 0.
TEST_F(JitterTest, ArrivalIntervalsInTheirBuckets)
{
    struct Case {
        int64_t nGapMs;
        int32_t nBucket;
    };
    const Case kCases[] = {{0, 0},    {199, 0}, {200, 1},  {250, 1},  {399, 1},
                           {400, 2},  {1799, 8}, {1800, 9}, {5000, 9}};
    FrameArgs frame;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.nGapMs);
        m_clock.AdvanceMs(c.nGapMs);
        const JitterCounters before = Snap().counters;
        ++frame.nIndex;
        m_driver.Push(frame);
        const JitterCounters after = Snap().counters;
        for (int b = 0; b < kJitterIntervalBuckets; ++b)
            EXPECT_EQ(after.anArrivalInterval[b] - before.anArrivalInterval[b], b == c.nBucket ? 1 : 0) << b;
    }
}

TEST_F(JitterStatTest, ResetStatZeroesTheCounters)
{
    PlayFirstPart();
    Jitter().ResetStat();
    JitterCounters c = Snap().counters;
    EXPECT_EQ(c.nReceived, Snap().nBuffered);
    EXPECT_EQ(c.nLate, 0);
    EXPECT_EQ(c.anArrivalInterval[0], 0);
    EXPECT_EQ(Snap().nOldest, Snap().nReadPos);
    EXPECT_EQ(Snap().nLostRaw, 0);
}

// A minute and more of steady speech with frame 3021 lost (concealed when its turn comes), played in ticks of one
// frame in and one out; the lost frame itself may come late.
class CLateCall {
public:
    static constexpr int64_t kLost = 3021;

    explicit CLateCall(CJitterDriver* pDriver, testkit::CManualClockScope* pClock) : m_driver(*pDriver), m_clock(*pClock)
    {
        FrameArgs frame;
        for (frame.nIndex = 1; frame.nIndex <= 20; ++frame.nIndex) m_driver.Push(frame);
        m_driver.Pull();
    }
    // Plays until the read position is nReadPos, the lost frame pushed once nLateAt is reached (0: never).
    void PlayTo(int64_t nReadPos, int64_t nLateAt = 0)
    {
        while (m_nReadPos < nReadPos) {
            FrameArgs frame;
            frame.nIndex = m_nNext++;
            if (frame.nIndex != kLost) m_driver.Push(frame);
            m_clock.AdvanceMs(20);
            m_driver.Pull();
            ++m_nReadPos;
            if (m_nReadPos == nLateAt) {
                frame.nIndex = kLost;
                m_driver.Push(frame);
            }
        }
    }

private:
    CJitterDriver& m_driver;
    testkit::CManualClockScope& m_clock;
    int64_t m_nNext = 21;
    int64_t m_nReadPos = 2;
};

struct LateCase {
    int64_t nPositionsLate; // read position - index when it comes
    int32_t nBucket;
};

// The record with the lost frame coming late against the same call without it: the late frame is counted late in
// its bucket, discarded, received (so it is not lost) and ends a late run, and nothing else changes.
TEST(JitterLateFrames, LandInTheirBucketAndChangeNothingElse)
{
    // Buckets of 100 ms (5 positions); 2 s and more in the last; 10 s is late, not yet a reset.
    const LateCase kCases[] = {{1, 0}, {4, 0}, {5, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 2}, {99, 19}, {100, 19},
                               {250, 19}, {500, 19}};
    for (const LateCase& c : kCases) {
        SCOPED_TRACE(c.nPositionsLate);
        auto record = [&](bool bLateFrame) {
            testkit::CManualClockScope clock;
            CJitterDriver driver;
            driver.Jitter().StartParser();
            CLateCall call(&driver, &clock);
            const int64_t nLateAt = CLateCall::kLost + c.nPositionsLate;
            call.PlayTo(nLateAt + 5, bLateFrame ? nLateAt : 0);
            JitterStat rec{};
            driver.Jitter().GetStat(&rec);
            EXPECT_TRUE(driver.CheckState().empty());
            return rec;
        };
        const JitterStat without = record(false);
        const JitterStat with = record(true);
        ASSERT_GT(without.nPlayed, 0);
        std::map<size_t, int32_t> changes; // offset -> change
        for (size_t nOffset = 0; nOffset < sizeof(JitterStat); nOffset += 4)
            if (nOffset != 872 && Word(with, nOffset) != Word(without, nOffset))
                changes[nOffset] = Word(with, nOffset) - Word(without, nOffset);
        const std::map<size_t, int32_t> expected = {
            {4, 1},   {48, 1},  {852, 1}, {864, -1}, {880, 1}, {972, 1},
            {976, 1}, {980 + 4 * static_cast<size_t>(c.nBucket), 1}, {1076, 1},
        };
        EXPECT_EQ(changes, expected);
        EXPECT_EQ(without.nLost, 1);
        EXPECT_EQ(with.nLost, 0);
        EXPECT_EQ(FloatAt(with, 872), 0.0f);
    }
}

// After a statistics clear while the lost frame's position is next, that position is the oldest index: the lost
// frame coming late is received, so nothing counts as lost.
TEST(JitterLateFrames, OneAtTheOldestIndexIsReceived)
{
    testkit::CManualClockScope clock;
    CJitterDriver driver;
    driver.Jitter().StartParser();
    CLateCall call(&driver, &clock);
    call.PlayTo(CLateCall::kLost);
    driver.Jitter().ResetStat();
    ASSERT_EQ(driver.Jitter().GetSnapshot().nOldest, CLateCall::kLost);
    call.PlayTo(CLateCall::kLost + 3000 + 2, CLateCall::kLost + 2);
    JitterStat rec{};
    driver.Jitter().GetStat(&rec);
    ASSERT_GT(rec.nPlayed, 3000);
    EXPECT_EQ(rec.nLate, 1);
    EXPECT_EQ(rec.nLost, 0);
    EXPECT_EQ(rec.nConcealed, 1);
}

TEST_F(JitterTest, OldStatisticsClearedOnlyAfterFiveMinutes)
{
    // The last clear that counts is construction's: the fixture's ResetStat does not note the time.
    Run("p1-20 o:1F run100");
    m_clock.AdvanceMs(299999 - 2000);
    Jitter().ResetOldJitterStat();
    EXPECT_EQ(Snap().counters.anArrivalInterval[0], 120);
    m_clock.AdvanceMs(1);
    Jitter().ResetOldJitterStat();
    EXPECT_EQ(Snap().counters.anArrivalInterval[0], 0);
    EXPECT_EQ(Snap().counters.nReceived, Snap().nBuffered);
    // This clear noted its time: the next comes 300 s later.
    auto arrivals = [this] {
        const JitterCounters c = Snap().counters;
        return std::accumulate(std::begin(c.anArrivalInterval), std::end(c.anArrivalInterval), 0);
    };
    Run("run10");
    m_clock.AdvanceMs(299999 - 200);
    Jitter().ResetOldJitterStat();
    EXPECT_EQ(arrivals(), 10);
    m_clock.AdvanceMs(1);
    Jitter().ResetOldJitterStat();
    EXPECT_EQ(arrivals(), 0);
}

TEST_F(JitterTest, OldStatisticsKeptWhileStopped)
{
    Run("p1-20 o:1F run100");
    Jitter().StopParser();
    const int32_t nResets = Snap().counters.nResets;
    m_clock.AdvanceMs(400000);
    Jitter().ResetOldJitterStat();
    EXPECT_EQ(Snap().counters.nResets, nResets);
}

} // namespace
} // namespace jittertest
