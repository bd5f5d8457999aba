// The statistics record of the jitter buffer: when it is written, and its words at their offsets after a stream
// with known late, concealed, trimmed, break and reset numbers.
#include <cstring>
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
