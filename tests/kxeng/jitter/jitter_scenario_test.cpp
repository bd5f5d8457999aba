// The jitter buffer's play-out, concealment, break and reset behaviour as a table of scripts.
//
// Script words: p<i> pushes frame i (p<i>-<j> a run, either direction), eos an end-of-stream buffer; key=, codec=,
// rate=, lvl= (- for none) and t1= set the attributes of the following pushes; +<ms> moves the clock; q= and s=
// set the renderer's queued ms and silent frames of the following pulls; o pulls, o:<x> checks the result and
// o*<k>:<x> pulls k times: <i> a frame of index i, <i>F the same with DBF_FIRST, f any frame, L a concealment
// request, E the break's end-of-stream marker, N no frame (DBF_NODATA added), n no frame (exactly DBF_NODATA),
// X no frame (request unchanged), NN not needed. run<k> plays k frames of steady speech; ev<v> sends event 2
// with value v; delay=<d>,<min>,<max>; start, stop and reset.
#include <map>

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
    {"MoreThanTenSecondsLate", "p1000 +3001 o:1000F run500 p999 o:N", {{R::FarTooLate, 1}}},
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
