// How much delay the jitter buffer keeps: the host's delays, the rate-class defaults, the frame-duration change,
// the measured delay, the start target, and the limits that make it drop frames.
#include <optional>

#include "tests/kxeng/jitter/jitter_test_fixture.h"

namespace jittertest {
namespace {

struct DelayArgs {
    int32_t nDefaultMS, nMinMS, nMaxMS;
};

struct SetDelayCase {
    const char* pszName;
    std::optional<DelayArgs> prior;
    DelayArgs args;
    int32_t nDefault, nMin, nMax, nCapMs, nRateClass;
    bool bDelaysSet;
    int32_t nNewSamples;
};

void PrintTo(const SetDelayCase& c, std::ostream* pOut) { *pOut << c.pszName; }

const SetDelayCase kSetDelayCases[] = {
    {"MinimumBelow120AppliesNeither", {}, {200, 100, 2000}, 20, 6, 100, 0, 1, false, 0},
    {"AllApplied", {}, {400, 200, 3000}, 20, 10, 150, 0, 1, true, 1},
    {"MaximumNotAboveDefaultKept", {}, {400, 200, 300}, 20, 10, 100, 0, 1, true, 1},
    {"MaximumEqualToDefaultKept", {}, {400, 200, 400}, 20, 10, 100, 0, 1, true, 1},
    {"MinimumOf260SelectsLowRateClass", {}, {400, 260, 3000}, 20, 13, 150, 0, 1, true, 1},
    {"MinimumOf261SelectsNoClass", {}, {400, 261, 3000}, 20, 13, 150, 0, 0, true, 1},
    {"MaximumBelowDefaultRaised", DelayArgs{100, 100, 130}, {400, 200, 300}, 20, 10, 70, 0, 1, true, 1},
    {"BufferCapFromMaximum", {}, {300, 120, 1005}, 15, 6, 50, 500, 1, true, 1},
    {"HighMinimumNoRateClass", {}, {400, 300, 3000}, 20, 15, 150, 0, 0, true, 1},
    // Mended: a minimum above the maximum raises the maximum to it.
    {"MinimumAboveMaximumRaisesMaximum", {}, {100, 5000, 200}, 20, 250, 250, 0, 0, true, 1},
    // Mended: a negative maximum gives a negative cap, which means none.
    {"NegativeMaximumNoCap", {}, {400, 200, -1005}, 20, 10, 100, -500, 1, true, 1},
};

class SetJitterDelayTest : public JitterTest, public ::testing::WithParamInterface<SetDelayCase> {};

TEST_P(SetJitterDelayTest, SetsDelays)
{
    const SetDelayCase& c = GetParam();
    if (c.prior) Jitter().SetJitterDelay(c.prior->nDefaultMS, c.prior->nMinMS, c.prior->nMaxMS);
    const int32_t nSamples = Snap().nDelaySamples;
    EXPECT_EQ(Jitter().SetJitterDelay(c.args.nDefaultMS, c.args.nMinMS, c.args.nMaxMS), 0);
    CJitterEx::DelayParams d = Snap().delay;
    EXPECT_EQ(d.nDefault, c.nDefault);
    EXPECT_EQ(d.nMin, c.nMin);
    EXPECT_EQ(d.nMax, c.nMax);
    EXPECT_EQ(d.nTarget, c.nDefault);
    EXPECT_EQ(d.nBufferCapMs, c.nCapMs);
    EXPECT_EQ(d.nRateClass, c.nRateClass);
    EXPECT_EQ(d.bDelaysSet, c.bDelaysSet);
    EXPECT_EQ(Snap().nDelaySamples - nSamples, c.nNewSamples);
}

INSTANTIATE_TEST_SUITE_P(Table, SetJitterDelayTest, ::testing::ValuesIn(kSetDelayCases),
                         [](const ::testing::TestParamInfo<SetDelayCase>& info) { return info.param.pszName; });

TEST_F(JitterTest, SetJitterDelayLogsItsArguments)
{
    testkit::CDebugOutputCapture capture;
    Jitter().SetJitterDelay(400, 200, 3000);
    EXPECT_NE(capture.Joined().find("[INFO] Ulbar CJitterEx: SetJitterDelay [nDefaultMS=400, nMinMS=200, nMaxMS=3000]\n"),
              std::string::npos);
}

struct ClassCase {
    int32_t nBitRate;
    int32_t nDefault, nMax, nRateClass;
};

TEST_F(JitterTest, FirstStreamSetsRateClassDefaults)
{
    const ClassCase kCases[] = {{18000, 12, 30, 1}, {23999, 12, 30, 1}, {24000, 18, 40, 2}, {40000, 18, 40, 2}};
    for (const ClassCase& c : kCases) {
        CJitterDriver driver;
        driver.Jitter().StartParser();
        FrameArgs frame;
        frame.nIndex = 100;
        frame.nBitRate = c.nBitRate;
        driver.Push(frame);
        CJitterEx::Snapshot snap = driver.Jitter().GetSnapshot();
        SCOPED_TRACE(c.nBitRate);
        EXPECT_EQ(snap.delay.nRateClass, c.nRateClass);
        EXPECT_EQ(snap.delay.nDefault, c.nDefault);
        EXPECT_EQ(snap.delay.nMin, c.nDefault);
        EXPECT_EQ(snap.delay.nMax, c.nMax);
        EXPECT_TRUE(snap.delay.bDelaysSet);
    }
}

TEST_F(JitterTest, HostDelaysKeepClassDefaultsAway)
{
    Jitter().SetJitterDelay(400, 200, 3000);
    Run("rate=40000 p100");
    CJitterEx::DelayParams d = Snap().delay;
    EXPECT_EQ(d.nRateClass, 1); // from the host's low minimum
    EXPECT_EQ(d.nDefault, 20);
    EXPECT_EQ(d.nMin, 10);
    EXPECT_EQ(d.nMax, 150);
}

TEST_F(JitterTest, AacPlusRescalesToFortyMsFrames)
{
    Jitter().SetJitterDelay(400, 200, 3000);
    ScriptResult r = Run("codec=0x100a p100 +3001 o:100F o:L o:N");
    for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
    CJitterEx::DelayParams d = Snap().delay;
    EXPECT_EQ(d.nFrameMs, 40);
    EXPECT_EQ(d.nDefault, 10);
    EXPECT_EQ(d.nMin, 5);
    EXPECT_EQ(d.nMax, 75);
    EXPECT_EQ(d.nConcealLimit, 1); // one concealment, then no frame
    EXPECT_EQ(Snap().nEventCapacity, 750);
    EXPECT_EQ(Snap().nDuplicateWindow, 500);
}

TEST_F(JitterTest, BalancedArrivalsAndOutputsMeasureTheMinimum)
{
    ScriptResult r = Run("p1-20 o:1F run300 eos");
    for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
    EXPECT_EQ(Snap().delay.nTarget, Snap().delay.nMin);
}

TEST_F(JitterTest, ArrivalsAheadOfOutputsMeasureTheirDifference)
{
    // 30 frames arrive at once while playing and none leaves; in the steady run before, the outputs of the last
    // 3 s were one more than the arrivals (each pull follows its push by 20 ms).
    ScriptResult r = Run("p1-20 o:1F run200 p221-250 eos");
    for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
    EXPECT_EQ(Snap().delay.nTarget, 30 - 1);
}

TEST_F(JitterTest, FirstLowRateStreamWaitsForTheStartTarget)
{
    // Construction and start recorded the 400 ms delay they held; the low-rate class stops at the first sample
    // above its own 240 ms, so play-out waits for 20 frames.
    ScriptResult r = Run("rate=18000 p1-19 o:N p20 o:1F");
    for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
}

TEST_F(JitterTest, FirstLowRateStreamStartsAfterThreeSecondsWithOneFrame)
{
    ScriptResult r = Run("rate=18000 p1 +3000 o:N +1 o:1F");
    for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
}

// How many frames the first stream buffers before play-out starts, after the host's settings: the delay window
// (taken only above 10 s) decides whether the 400 ms samples of 30 s ago still count, and a host delay above 1 s
// starts play-out once 1 s is buffered.
struct StartCase {
    const char* pszName;
    std::optional<DelayArgs> delays;
    int32_t nWindowMs; // 0: not set
    int32_t nBitRate;
    int32_t nFrames;
};

void PrintTo(const StartCase& c, std::ostream* pOut) { *pOut << c.pszName; }

const StartCase kStartCases[] = {
    // The low-rate class's 240 ms sample is the newest; the walk stops at the first larger one, 400 ms.
    {"NoWindowKeepsOldSamples", {}, 0, 18000, 20},
    {"WindowOf10000Refused", {}, 10000, 18000, 20},
    {"WindowAbove10000Taken", {}, 10001, 18000, 12},
    {"HostDelayBelowOneSecond", DelayArgs{980, 980, 3000}, 0, 40000, 49},
    {"HostDelayOfOneSecond", DelayArgs{1000, 1000, 3000}, 0, 40000, 50},
    {"HostDelayAboveOneSecondStartsAtOneSecond", DelayArgs{2000, 1500, 5000}, 0, 40000, 50},
};

class JitterStartTest : public JitterTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(JitterStartTest, StartsOnceItsFramesAreBuffered)
{
    const StartCase& c = GetParam();
    if (c.delays) Jitter().SetJitterDelay(c.delays->nDefaultMS, c.delays->nMinMS, c.delays->nMaxMS);
    if (c.nWindowMs != 0) {
        EXPECT_EQ(Jitter().SetJitterWindow(c.nWindowMs), 0);
    }
    m_clock.AdvanceMs(30000);
    const std::string strRate = "rate=" + std::to_string(c.nBitRate);
    ScriptResult r = Run(strRate + " p1-" + std::to_string(c.nFrames - 1) + " o:N p" + std::to_string(c.nFrames) +
                         " o:1F");
    for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
}

INSTANTIATE_TEST_SUITE_P(Table, JitterStartTest, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.pszName; });

// Frames that arrive while buffering are no arrival events, so a reset then takes the default delay as its
// target: the next stream's flood is trimmed to six fifths of it.
TEST_F(JitterTest, ResetWhileBufferingTargetsTheDefault)
{
    Jitter().SetJitterDelay(400, 200, 3000); // default 20, minimum 10
    ScriptResult r = Run("p1-15 reset p101-200 o:177F");
    for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
    EXPECT_EQ(Snap().delay.nTarget, 20);
    EXPECT_EQ(Snap().counters.nTrimmed, 100 - 24);
}

TEST_F(JitterTest, DelayWindowForgetsOldSamples)
{
    EXPECT_EQ(Jitter().SetJitterWindow(10000), 0); // not above 10 s: ignored
    Jitter().SetJitterWindow(20000);
    m_clock.AdvanceMs(30000);
    // The class sample (240 ms) drops the 400 ms samples of 30 s ago: 12 frames start play-out.
    ScriptResult r = Run("rate=18000 p1-11 o:N p12 o:1F");
    for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
    EXPECT_EQ(Snap().nDelaySamples, 1);
}

struct CapCase {
    const char* pszName;
    std::optional<DelayArgs> args;
    int32_t nPushed;
    int32_t nBuffered; // after the last push
    int32_t nTrimmed;
};

void PrintTo(const CapCase& c, std::ostream* pOut) { *pOut << c.pszName; }

const CapCase kCapCases[] = {
    {"BelowDefaultCap", {}, 99, 99, 0},
    {"DefaultCapTrimsToSixFifthsOfTarget", {}, 100, 24, 76},
    {"BelowHostCap", DelayArgs{300, 120, 1005}, 24, 24, 0},
    {"HostCapTrimsToSixFifthsOfTarget", DelayArgs{300, 120, 1005}, 25, 18, 7},
    {"NegativeCapIsNone", DelayArgs{400, 200, -1005}, 99, 99, 0},
};

class BufferCapTest : public JitterTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(BufferCapTest, Trims)
{
    const CapCase& c = GetParam();
    if (c.args) Jitter().SetJitterDelay(c.args->nDefaultMS, c.args->nMinMS, c.args->nMaxMS);
    Run("p1-" + std::to_string(c.nPushed));
    CJitterEx::Snapshot snap = Snap();
    EXPECT_EQ(snap.nBuffered, c.nBuffered);
    EXPECT_EQ(snap.counters.nTrimmed, c.nTrimmed);
    EXPECT_EQ(snap.counters.nDiscarded, c.nTrimmed);
    if (c.nTrimmed > 0) {
        // Play-out starts at the oldest frame kept.
        EXPECT_EQ(snap.nState, CJitterEx::kPlaying);
        EXPECT_EQ(snap.nReadPos, c.nTrimmed + 1);
        EXPECT_EQ(snap.counters.nDropEvents, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BufferCapTest, ::testing::ValuesIn(kCapCases),
                         [](const ::testing::TestParamInfo<CapCase>& info) { return info.param.pszName; });

TEST_F(JitterTest, BufferCapCountsTheRendererQueue)
{
    // 40 ms in the renderer: the cap is 98 frames and the level 22.
    ScriptResult r = Run("p1-20 q=40 o:1F p21-98");
    for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
    EXPECT_EQ(Snap().nBuffered, 97);
    Run("p99");
    EXPECT_EQ(Snap().nBuffered, 22);
}

TEST_F(JitterTest, HighRateReductionDropsDownToSixFifthsAtOnce)
{
    // Target 20: three times that buffered starts the reduction, which drops down to 24 frames at once.
    ScriptResult r = Run("rate=40000 p1-20 o:1F p21-61 o:38");
    for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
    CJitterEx::Snapshot snap = Snap();
    EXPECT_EQ(snap.nBuffered, 23);
    EXPECT_EQ(snap.counters.nDiscarded, 36);
    EXPECT_EQ(snap.counters.nDropEvents, 1);
    EXPECT_TRUE(snap.bReduction);
    Run("o:39");
    EXPECT_FALSE(Snap().bReduction);
}

TEST_F(JitterTest, LowRateReductionDropsEveryTwentyFifthPosition)
{
    // Steady speech over a buffer of 60: the reduction drops only the frames at positions 25, 50, ...
    ScriptResult r = Run("rate=18000 p1-60 o:1F");
    for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
    std::vector<int64_t> handed;
    for (int i = 0; i < 60; ++i) {
        FrameArgs frame;
        frame.nIndex = 61 + i;
        frame.nBitRate = 18000;
        m_driver.Push(frame);
        m_clock.AdvanceMs(20);
        handed.push_back(m_driver.Pull().nIndex);
    }
    EXPECT_EQ(std::count(handed.begin(), handed.end(), 25), 0);
    EXPECT_EQ(std::count(handed.begin(), handed.end(), 50), 0);
    EXPECT_EQ(handed.front(), 2);
    EXPECT_EQ(handed.back(), 63);
    EXPECT_EQ(Snap().counters.nDiscarded, 2);
    EXPECT_EQ(Snap().counters.nDropEvents, 2);
    EXPECT_TRUE(Snap().bReduction);
}

struct RendererReductionCase {
    const char* pszName;
    int64_t nLastPushed; // frames 21 to this after the first is out
    int64_t nOut;        // the frame the next pull hands out
    int32_t nBuffered;   // after it
};

void PrintTo(const RendererReductionCase& c, std::ostream* pOut) { *pOut << c.pszName; }

// The renderer holds 40 ms (2 frames): they count towards three times the target (60) that starts the reduction
// and towards the six fifths of it (24) that the drop stops at.
const RendererReductionCase kRendererReductionCases[] = {
    {"RendererFramesReachThreeTimesTheTarget", 59, 38, 21},
    {"BelowThreeTimesTheTargetWithTheRenderer", 57, 2, 55},
};

class RendererReductionTest : public JitterTest, public ::testing::WithParamInterface<RendererReductionCase> {};

TEST_P(RendererReductionTest, CountsTheRendererFrames)
{
    const RendererReductionCase& c = GetParam();
    ScriptResult r = Run("rate=40000 q=40 p1-20 o:1F p21-" + std::to_string(c.nLastPushed) + " o:" +
                         std::to_string(c.nOut));
    for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
    EXPECT_EQ(Snap().nBuffered, c.nBuffered);
}

INSTANTIATE_TEST_SUITE_P(Table, RendererReductionTest, ::testing::ValuesIn(kRendererReductionCases),
                         [](const ::testing::TestParamInfo<RendererReductionCase>& info) { return info.param.pszName; });

// Steady speech at the high rate (measured delay 18, speed-up limit 21) over a buffer of nBuffered frames, with a
// burst of extra frames after 10 s: the frames speed-up drops within nPulls pulls.
struct SpeedUpCase {
    const char* pszName;
    int64_t nBuffered;
    int32_t nBurst;
    int32_t nPulls;
    int64_t nDropped;
};

void PrintTo(const SpeedUpCase& c, std::ostream* pOut) { *pOut << c.pszName; }

const SpeedUpCase kSpeedUpCases[] = {
    {"BufferedExactlyTwiceTheMeasuredDelay", 36, 0, 900, 0},
    {"BufferedAboveTwiceTheMeasuredDelay", 37, 0, 900, 37 - 21},
    // Arrivals and outputs of a 3 s slice may differ by 6 frames, not 7: a burst of 7 blocks speed-up until it
    // has left the 15 s history.
    {"SixExtraArrivalsInOneSlice", 45, 6, 900, 45 + 6 - 21},
    {"SevenExtraArrivalsInOneSliceBlock", 45, 7, 900, 0},
    {"SevenExtraArrivalsInTheOldestSliceBlock", 45, 7, 1200, 0},
    {"SevenExtraArrivalsLeaveTheHistory", 45, 7, 1300, 45 + 7 - 21},
};

class SpeedUpStartTest : public JitterTest, public ::testing::WithParamInterface<SpeedUpCase> {};

TEST_P(SpeedUpStartTest, DropsOnlyWhenTheHistoryIsSteady)
{
    const SpeedUpCase& c = GetParam();
    ScriptResult r = Run("rate=40000 p1-" + std::to_string(c.nBuffered) + " o:1F");
    for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
    FrameArgs frame;
    int64_t nLastOut = 1;
    int64_t nDropped = 0;
    for (int32_t nPull = 1; nPull <= c.nPulls; ++nPull) {
        // A frame a tick, and the burst with the 500th.
        for (int32_t i = nPull == 500 ? c.nBurst : 0; i >= 0; --i) {
            frame.nIndex = m_driver.NewestPushed() + 1;
            m_driver.Push(frame);
        }
        m_clock.AdvanceMs(20);
        const PullOut out = m_driver.Pull();
        ASSERT_GT(out.nIndex, nLastOut) << "pull " << nPull;
        nDropped += out.nIndex - nLastOut - 1;
        nLastOut = out.nIndex;
    }
    EXPECT_EQ(nDropped, c.nDropped);
}

INSTANTIATE_TEST_SUITE_P(Table, SpeedUpStartTest, ::testing::ValuesIn(kSpeedUpCases),
                         [](const ::testing::TestParamInfo<SpeedUpCase>& info) { return info.param.pszName; });

// With silent frames carrying their level, speed-up skips ten quiet frames every ten positions: from 41 at the
// check to 31, to 21, which is the limit, where it ends.
TEST_F(JitterTest, SpeedUpWithQuietSkipsEndsAtTheLimit)
{
    ScriptResult r = Run("rate=40000 lvl=0 p1-41 o:1F run1200");
    for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
    EXPECT_EQ(m_driver.NewestPushed() - Snap().nBuffered - m_driver.HandedOut(), 20) << "frames skipped";
    EXPECT_FALSE(Snap().bSpeedUp);
}

TEST_F(JitterTest, SpeedUpStartsAfterFifteenSteadySecondsAndEnds)
{
    // 45 frames held through 15 s of steady speech: more than twice the measured delay (the minimum, 18).
    ScriptResult r = Run("rate=40000 p1-45 o:1F");
    for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
    int nPulls = 0;
    for (; nPulls < 1000 && !Snap().bSpeedUp; ++nPulls) Run("run1");
    ASSERT_TRUE(Snap().bSpeedUp);
    EXPECT_GE(nPulls, 15000 / 20 - 5 - 1);
    // Dropped down to six fifths of the measured delay, then handed one out.
    EXPECT_EQ(Snap().nBuffered, 18 * 6 / 5 - 1);
    EXPECT_EQ(Snap().counters.nDiscarded, 45 - 18 * 6 / 5); // 45 again after the pull's push
    Run("run1");
    EXPECT_FALSE(Snap().bSpeedUp);
}

struct QuietCase {
    const char* pszName;
    int32_t nBitRate;
    int32_t nFirstLevel; // of frames 1 to 5
    int32_t nLevel;      // of the others
    int64_t nFirstOut;
};

void PrintTo(const QuietCase& c, std::ostream* pOut) { *pOut << c.pszName; }

const QuietCase kQuietCases[] = {
    {"LowRateSilence", 18000, 0, 0, 11},
    {"HighRateSilence", 40000, 0, 0, 11},
    {"HighRateOnlySilence", 40000, 4, 4, 1},
    {"LowRateQuietestBuffered", 18000, 4, 4, 11},
    {"LowRateLouderThanBuffered", 18000, 9, 4, 1},
};

class QuietSkipTest : public JitterTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietSkipTest, SkipsDuringReduction)
{
    const QuietCase& c = GetParam();
    for (int64_t i = 1; i <= 60; ++i) {
        FrameArgs frame;
        frame.nIndex = i;
        frame.nBitRate = c.nBitRate;
        frame.nLevel = i <= 5 ? c.nFirstLevel : c.nLevel;
        m_driver.Push(frame);
    }
    PullOut out = m_driver.Pull();
    EXPECT_EQ(out.nIndex, c.nFirstOut);
    EXPECT_EQ(Snap().counters.nDiscarded, c.nFirstOut - 1);
    EXPECT_TRUE(Snap().bReduction);
    // At most once every 10 positions.
    if (c.nFirstOut == 11) {
        for (int64_t i = 12; i <= 20; ++i) EXPECT_EQ(m_driver.Pull().nIndex, i);
        EXPECT_EQ(m_driver.Pull().nIndex, 31);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, QuietSkipTest, ::testing::ValuesIn(kQuietCases),
                         [](const ::testing::TestParamInfo<QuietCase>& info) { return info.param.pszName; });

// A frame carries a level when its first user word is 1 and its second is not 0xFFFFFFFF; a buffer of 60 silent
// low-rate frames then skips its first ten quiet frames at the first pull, and otherwise drops no frame there.
TEST_F(JitterTest, OnlyAFirstUserWordOfOneCarriesALevel)
{
    struct UserWordCase {
        int32_t nFirst, nSecond;
        int64_t nFirstOut;
    };
    const UserWordCase kCases[] = {{1, 0, 11}, {1, 5, 11}, {1, -1, 1}, {0, 0, 1}, {2, 0, 1}, {3, 0, 1}};
    for (const UserWordCase& c : kCases) {
        SCOPED_TRACE(std::to_string(c.nFirst) + "," + std::to_string(c.nSecond));
        CJitterDriver driver;
        driver.Jitter().StartParser();
        FrameArgs frame;
        frame.nBitRate = 18000;
        frame.userWords = std::make_pair(c.nFirst, c.nSecond);
        for (frame.nIndex = 1; frame.nIndex <= 60; ++frame.nIndex) driver.Push(frame);
        EXPECT_EQ(driver.Pull().nIndex, c.nFirstOut);
    }
}

// Positions passed over without a frame count as skipped: empty ones inside a trim or a high-rate drop, and the
// gap between the read position and the lowest frame that a trim or a drop jumps.
struct SkipCase {
    const char* pszName;
    const char* pszScript;
    int32_t nSkipped;
    int32_t nDiscarded;
};

void PrintTo(const SkipCase& c, std::ostream* pOut) { *pOut << c.pszName; }

const SkipCase kSkipCases[] = {
    {"TrimPassesAHole", "p1-49 p51-101 o:78F", 1, 76},
    {"TrimJumpsTheGapBeforeTheLowest", "p1-20 o:1F o*19:f p25-124 o:101", 4, 76},
    {"HighRateDropPassesAHole", "rate=40000 p1-20 o:1F p21-30 p32-62 o:39", 1, 36},
    // The low-rate drop jumps to frame 25, the 25th position, which it drops.
    {"LowRateDropJumpsTheGapBeforeTheLowest", "rate=18000 p1-20 o:1F o*19:f p25-84 o:26", 4, 1},
};

class SkipCountTest : public JitterTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipCountTest, CountsPositionsPassedOver)
{
    const SkipCase& c = GetParam();
    ScriptResult r = Run(c.pszScript);
    for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
    EXPECT_EQ(r.counters.nSkipped, c.nSkipped);
    EXPECT_EQ(r.counters.nDiscarded, c.nDiscarded);
}

INSTANTIATE_TEST_SUITE_P(Table, SkipCountTest, ::testing::ValuesIn(kSkipCases),
                         [](const ::testing::TestParamInfo<SkipCase>& info) { return info.param.pszName; });

TEST_F(JitterTest, ResyncCountsTheJumpAsSkipped)
{
    ScriptResult r = Run("p100 p101 p140-149 +3001 o:100F o:101 o*6:L o:140");
    for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
    EXPECT_EQ(Snap().counters.nSkipped, 140 - 108);
}

} // namespace
} // namespace jittertest

namespace jittertest {
namespace {

TEST(JitterHostValues, ExtremeDelaysStayDefined)
{
    // Run under UndefinedBehaviorSanitizer: no product of host values may overflow.
    const DelayArgs kArgs[] = {{INT32_MAX, INT32_MAX, INT32_MAX}, {INT32_MAX, 120, INT32_MAX},
                               {INT32_MIN, INT32_MIN, INT32_MIN}, {0, 7999, -7999}, {-1, 200, 7999}};
    for (const DelayArgs& a : kArgs) {
        testkit::CManualClockScope clock;
        CJitterDriver driver;
        driver.Jitter().SetJitterDelay(a.nDefaultMS, a.nMinMS, a.nMaxMS);
        driver.Jitter().StartParser();
        ScriptResult r = RunScript(&driver,
                                   "p1-30 +3001 o:1F run100 q=2147483647 o s=-5 q=-2147483647 o reset "
                                   "codec=0x100a p200-230 +3001 o:f",
                                   [&clock](int64_t n) { clock.AdvanceMs(n); });
        for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
        for (const std::string& s : driver.CheckState()) ADD_FAILURE() << s;
    }
}

} // namespace
} // namespace jittertest
