// The jitter buffer's play-out, concealment, break and reset behaviour as a table of scripts.
//
// Script words: p<i> pushes frame i (p<i>-<j> a run, either direction), eos an end-of-stream buffer; key=, codec=,
// rate=, lvl= (- for none) and t1= set the attributes of the following pushes; +<ms> moves the clock; q= and s=
// set the renderer's queued ms and silent frames of the following pulls; o pulls, o:<x> checks the result and
// o*<k>:<x> pulls k times: <i> a frame of index i, <i>F the same with DBF_FIRST, f any frame, L a concealment
// request, E the break's end-of-stream marker, N no frame (DBF_NODATA added), n no frame (exactly DBF_NODATA),
// X no frame (request unchanged), NN not needed. run<k> plays k frames of steady speech; ev<v> sends event 2
// with value v; delay=<d>,<min>,<max>; start, stop and reset.
#include <algorithm>
#include <map>
#include <numeric>
#include <vector>

#include "tests/kxeng/jitter/jitter_test_fixture.h"

namespace jittertest {
namespace {

using R = JitterResetReason;

struct Scenario {
    const char* pszName;
    const char* pszScript;
    std::map<R, int32_t> resets; // every other reason: none
};

const Scenario kScenarios[] = {
    {"GapConcealedOnce", "p100 p101 p103 +3001 o:100F o:101 o:L o:103", {}},
    {"StartsAfterThreeSecondsWithOneFrame", "p100 +2999 o:N +2 o:100F", {}},
    {"FramesStopSixConcealmentsThenSilentRendererResets",
     "p100 +3001 o:100F o*6:L o*2:N s=3 o:n o:N", {{R::LossBurst, 1}}},
    {"ResyncJumpsToRunAhead", "p100 p101 p140-149 +3001 o:100F o:101 o*6:L o:140 o:141", {}},
    {"BreakWithoutRunSignalsOnceThenResets",
     "p100 p101 p200 p202 p204 +3001 o:100F o:101 o*6:L o:E o*49:X o:X o:N", {{R::BreakTooLong, 1}}},
    {"DuplicateDropped", "p100 p100 p101 p101 +3001 o:100F o:101 o:L", {}},
    {"LateFrameDropped", "p100 p102 +3001 o:100F o:L o:102 p101 o:L", {}},
    {"NewStreamKeyResets", "p100 p101 key=2 p200 +3001 o:200F", {{R::StreamKeyChanged, 1}}},
    {"OutputNotWanted", "p100 +3001 ev1 o:NN o:NN ev0 o:100F", {}},
    {"EndOfStreamWhileBufferingPlaysAtOnce", "p100 p101 eos o:100F o:101 o:n o:N", {{R::EndOfStream, 1}}},
    {"EndOfStreamWhileBufferingWithNothing", "codec=0 p100 eos o:N", {{R::EndOfStream, 1}}},
    {"EndOfStreamWhilePlayingPlaysOut", "p100 p101 +3001 o:100F eos o:101 o:n", {{R::EndOfStream, 1}}},
    // The end of stream's reset lets go of the stream key: the next sender's stream is no key change.
    {"NewKeyAfterEndOfStreamPlayedOut", "p100 p101 eos o:100F o:101 o:n key=2 p200 +3001 o:200F",
     {{R::EndOfStream, 1}}},
    // Frame 0 holds the key (and the codec) but is dropped, so nothing is buffered at the end of stream.
    {"NewKeyAfterEndOfStreamWithNothingBuffered", "p0 eos key=2 p200 +3001 o:200F", {{R::EndOfStream, 1}}},
    {"MoreThanTenSecondsLate", "p1000 +3001 o:1000F run500 p999 o:N", {{R::FarTooLate, 1}}},
    // 999 is 500 positions (10 s) late, then 501.
    {"TenSecondsLateIsOnlyLate", "p1000 +3001 o:1000F run498 p999 p1499 o:1499", {}},
    {"JustOverTenSecondsLateResets", "p1000 +3001 o:1000F run499 p999 o:N", {{R::FarTooLate, 1}}},
    {"MoreThanFiftyLateInARow", "p200 +3001 o:200F run60 p199-150 p149 o:N", {{R::LateRun, 1}}},
    {"MoreThan400Ahead", "p100 +3001 o:100F p300 p502 o:N", {{R::FarTooEarly, 1}}},
    {"IndexJumpOf400", "p100 p500 +3001 o:500F", {{R::IndexJump, 1}}},
    {"OccupiedSlot", "p100 p101 p300 +3001 o:100F p501 o:N", {{R::IndexJump, 1}}},
    {"SpreadOf400WhileBuffering", "p100 p300 p500 o:N", {{R::IndexJump, 1}}},
    {"BufferingMoreThanTwentySeconds", "p100 +20001 o:N p101 +3001 o:101F", {{R::BufferingTooLong, 1}}},
    {"RendererFullNoConcealment", "p100 +3001 o:100F q=60 o:N q=200 o:N q=0 o:L", {}},
    // A later frame is buffered: the renderer is told to wait, not to pad silence, until it runs low.
    {"RendererFullWaitsForAGap", "p100 p102 +3001 o:100F q=60 o:X q=200 o:X q=40 o:L o:102", {}},
    {"RendererFullAfterEndOfStream", "p100 +3001 o:100F eos q=60 o:n q=0 o:n", {{R::EndOfStream, 1}}},
    {"LossBurstSevenOfTwenty",
     "p100 p102 p104 p106 p108 p110 p112 p114 +3001 o:100F o:L o:102 o:L o:104 o:L o:106 o:L o:108 o:L o:110 o:L "
     "o:112 o:L o:114 o:n",
     {{R::LossBurst, 1}}},
    {"ConcealmentLimitWithFramesBufferedBreaks", "p100 p140 +3001 o:100F o*6:L o:E o*32:X o:140", {}},
    {"ResyncNotFoundWhenRunIsClose", "p100 p130-139 +3001 o:100F o*6:L o:E o*22:X o:130", {}},
    {"ResyncNotFoundWithoutRun", "p100 p140 p142 p144 p146 p148 p150 p152 +3001 o:100F o*6:L o:E o*32:X o:140", {}},
    // After six concealments the read position is 107: a run 30 positions (600 ms) ahead is too close to jump to,
    // one 31 ahead is not, and a run of exactly six frames is enough; five (with a sixth frame apart) are not.
    {"NoResyncForAGapOfExactly600Ms", "p100 p137-142 +3001 o:100F o*6:L o:E o*29:X o:137", {}},
    {"ResyncToARunOfExactlySixJustBeyond600Ms", "p100 p138-143 +3001 o:100F o*6:L o:138 o:139", {}},
    {"NoResyncForARunOfFive", "p100 p140-144 p146 +3001 o:100F o*6:L o:E o*32:X o:140", {}},
    // The slot of a missing position can hold the frame one ring ahead: it waits for its own turn.
    {"FrameOneRingAheadWaitsItsTurn", "p100 p300 +3001 o:100F p501 o:L", {}},
    {"StopDropsEverything", "p100 stop o:N p101 o:N", {{R::Stop, 1}}},
    {"SpeakerOffResets", "p100 p101 reset o:N p102 +3001 o:102F", {{R::SpeakerOff, 1}}},
    {"IndexZeroAndNoCodecDropped", "p0 codec=0 p50 codec=0x1006 p100 +3001 o:100F o:L", {}},
    {"FirstFlagAfterEveryReset", "p100 +3001 o:100F reset p200 +3001 o:200F o:L", {{R::SpeakerOff, 1}}},
};

void PrintTo(const Scenario& sc, std::ostream* pOut) { *pOut << sc.pszName; }

class JitterScenarioTest : public JitterTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(JitterScenarioTest, Runs)
{
    const Scenario& sc = GetParam();
    ScriptResult result = Run(sc.pszScript);
    for (const std::string& strMismatch : result.mismatches) ADD_FAILURE() << strMismatch;
    for (int r = 0; r < kJitterResetReasons; ++r) {
        auto it = sc.resets.find(static_cast<R>(r));
        EXPECT_EQ(result.counters.anResets[r], it == sc.resets.end() ? 0 : it->second) << "reset reason " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, JitterScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.pszName; });

// Frames arrive just in time, so a lost one finds nothing buffered behind it and meets the loss-burst test: only
// the losses among the last 20 positions count, so light loss in a long call never restarts play-out.
struct LossBurstCase {
    const char* pszName;
    std::vector<int64_t> lost; // positions after the first frame
    int32_t nResets;           // loss-burst resets, all at the last loss
};

void PrintTo(const LossBurstCase& c, std::ostream* pOut) { *pOut << c.pszName; }

std::vector<int64_t> EveryNth(int64_t nStep, int64_t nCount, std::vector<int64_t> more = {})
{
    std::vector<int64_t> lost;
    for (int64_t i = 1; i <= nCount; ++i) lost.push_back(i * nStep);
    lost.insert(lost.end(), more.begin(), more.end());
    return lost;
}

const LossBurstCase kLossBurstCases[] = {
    {"ScatteredLossesThirtyApart", EveryNth(30, 10), 0},
    // 31 apart each loss lands in a slot of its own of the 20-position history.
    {"ScatteredLossesThirtyOneApart", EveryNth(31, 10), 0},
    // Seven losses among positions 3 to 21; the one at 23 sees all seven in its last 20 positions (3 to 22).
    {"SevenInTheLastTwentyReset", EveryNth(3, 7, {23}), 1},
    // At 24 the loss at 3 lies 21 positions back: six count.
    {"OldestLossTwentyOneBackIsForgotten", EveryNth(3, 7, {24}), 0},
};

class JitterLossBurstTest : public JitterTest, public ::testing::WithParamInterface<LossBurstCase> {};

TEST_P(JitterLossBurstTest, CountsTheLastTwentyPositionsOnly)
{
    const LossBurstCase& c = GetParam();
    constexpr int64_t kFirst = 1000;
    ScriptResult r = Run("p1000 +3001 o:1000F");
    for (const std::string& s : r.mismatches) ADD_FAILURE() << s;
    const int64_t nLast = kFirst + c.lost.back();
    for (int64_t nPos = kFirst + 1; nPos <= nLast; ++nPos) {
        const bool bLost = std::count(c.lost.begin(), c.lost.end(), nPos - kFirst) != 0;
        FrameArgs frame;
        frame.nIndex = nPos;
        if (!bLost) m_driver.Push(frame);
        m_clock.AdvanceMs(20);
        const PullOut out = m_driver.Pull();
        const bool bBurstReset = c.nResets > 0 && nPos == nLast;
        if (bBurstReset) {
            EXPECT_EQ(out.nResult, RES_NO_MORE_ITEMS) << nPos;
            EXPECT_EQ(out.nFlags, DBF_NODATA) << nPos;
        } else if (bLost) {
            EXPECT_EQ(out.nFlags, DBF_LOST) << nPos;
        } else {
            EXPECT_EQ(out.nIndex, nPos);
        }
    }
    EXPECT_EQ(Reason(Snap().counters, R::LossBurst), c.nResets);
    EXPECT_EQ(Snap().counters.nResets, c.nResets);
}

INSTANTIATE_TEST_SUITE_P(Table, JitterLossBurstTest, ::testing::ValuesIn(kLossBurstCases),
                         [](const ::testing::TestParamInfo<LossBurstCase>& info) { return info.param.pszName; });

// A frame of index 0 (media time below 20 ms) is dropped as the frame's index is taken: after the stream has been
// taken up (buffering, its codec and rate class), before anything is counted or timed.
TEST_F(JitterTest, FrameOfIndexZeroIsDroppedUncounted)
{
    for (int64_t nSeq : {int64_t{0}, kIndexUnits - 1}) {
        SCOPED_TRACE(nSeq);
        CJitterDriver driver;
        driver.Jitter().StartParser();
        FrameArgs frame;
        frame.nSeq = nSeq;
        frame.nBitRate = 18000;
        driver.Push(frame);
        CJitterEx::Snapshot snap = driver.Jitter().GetSnapshot();
        EXPECT_EQ(snap.nState, CJitterEx::kBuffering);
        EXPECT_EQ(snap.nBuffered, 0);
        EXPECT_EQ(snap.delay.nRateClass, 1);
        EXPECT_EQ(snap.delay.nDefault, 12); // the low-rate class's 240 ms
        m_clock.AdvanceMs(3500);
        EXPECT_EQ(driver.Pull().nFlags, kRequestFlags | DBF_NODATA) << "no arrival to start play-out from";

        // Frame 1 500 ms later is the first arrival: interval bucket 0. The rate class stays the dropped frame's.
        m_clock.AdvanceMs(500);
        frame.nSeq = -1;
        frame.nIndex = 1;
        frame.nBitRate = 40000;
        driver.Push(frame);
        const JitterCounters c = driver.Jitter().GetSnapshot().counters;
        EXPECT_EQ(c.nReceived, 1);
        EXPECT_EQ(c.nDiscarded, 0);
        EXPECT_EQ(c.anArrivalInterval[0], 1);
        EXPECT_EQ(std::accumulate(std::begin(c.anArrivalInterval), std::end(c.anArrivalInterval), 0), 1);
        EXPECT_EQ(driver.Jitter().GetSnapshot().delay.nRateClass, 1);
    }
}

TEST_F(JitterTest, BreakLogsItsLineOnce)
{
    testkit::CDebugOutputCapture capture;
    ScriptResult r = Run("p100 p200 +3001 o:100F o*6:L o:E o*10:X");
    for (const std::string& strMismatch : r.mismatches) ADD_FAILURE() << strMismatch;
    const std::string strLog = capture.Joined();
    const std::string strLine = "[INFO] Ulbar JB BREAK CJitterEx: output silence!\n";
    size_t nFirst = strLog.find(strLine);
    ASSERT_NE(nFirst, std::string::npos);
    EXPECT_EQ(strLog.find(strLine, nFirst + 1), std::string::npos);
}

TEST_F(JitterTest, NullRequestWritesNothing)
{
    Run("p100 +3001");
    EXPECT_EQ(m_driver.PullNull().nResult, RES_NO_MORE_ITEMS);
    ScriptResult r = Run("o:100F");
    for (const std::string& strMismatch : r.mismatches) ADD_FAILURE() << strMismatch;
}

} // namespace
} // namespace jittertest
