// The jitter buffer under the render node's own pull loop: a render leaf whose device queue drains at the byte
// rate on the manual clock pulls, pass by pass, through a stand-in for the decoder node (one full PCM frame per
// frame or concealment request, the request's attributes passed down and DBF_NODATA passed up as the graph
// does) from a jitter buffer fed with a seeded lossy call. What reaches the device must be the stream itself:
// every frame in order, each lost one concealed in its place, no silence inside, and a delay that holds.
#include <algorithm>
#include <string>

#include "tests/devices/support/scripted_rnd.h"
#include "tests/kxeng/jitter/decoder_stand_in.h"
#include "tests/kxeng/jitter/jitter_test_fixture.h"
#include "tests/kxeng/jitter/loss_feed.h"

namespace jittertest {
namespace {

struct RenderCase {
    const char* pszName;
    int32_t nLossPercent;
    int32_t nFramesPerPacket;
    int32_t nJitterMs;
};

void PrintTo(const RenderCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class JitterRenderTest : public JitterTest, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(JitterRenderTest, DeviceGetsTheStreamWithLostFramesConcealedInPlace)
{
    const RenderCase& c = GetParam();
    LossCall call;
    call.nLossPercent = c.nLossPercent;
    call.nFramesPerPacket = c.nFramesPerPacket;
    call.nJitterMs = c.nJitterMs;
    CLossFeed feed(&m_driver, call);

    CDecoderStandIn decoder(&m_driver.Jitter());
    devtest::CScriptedRnd rnd;
    rnd.bManualLoop = true;
    rnd.LinkPull();
    rnd.SetNotify(&decoder);
    ASSERT_EQ(rnd.AfterStartParser(), 0);
    ASSERT_EQ(rnd.PullLoopBegin(), 0);
    devtest::CScriptedRnd::PullLoopState state;
    for (int64_t nPeriod = call.nFirstIndex; nPeriod < call.nFirstIndex + call.nFrames; ++nPeriod) {
        const int64_t nNowMs = nPeriod * kFrameMs;
        feed.Feed(nNowMs);
        decoder.SetNowMs(nNowMs);
        rnd.PullOnce(&state);
        m_clock.AdvanceMs(kFrameMs);
    }
    rnd.PullLoopEnd();
    rnd.SetNotify(nullptr);

    // From the first frame on, the device got consecutive positions: the frame itself, or its concealment
    // when it was lost, and no silent frame between them.
    const std::vector<devtest::WriteRecord> writes = rnd.Writes();
    auto first = std::find_if(writes.begin(), writes.end(), [](const devtest::WriteRecord& w) { return !w.bSilence; });
    ASSERT_NE(first, writes.end());
    const std::vector<int64_t>& lost = feed.Lost();
    int64_t nIndex = call.nFirstIndex;
    while (SampleOf(nIndex) != first->nFirstSample) ++nIndex;
    int32_t nMismatches = 0;
    int32_t nConcealed = 0;
    for (auto it = first; it != writes.end(); ++it, ++nIndex) {
        const bool bLost = std::find(lost.begin(), lost.end(), nIndex) != lost.end();
        const int16_t nExpected = bLost ? kConcealedSample : SampleOf(nIndex);
        nConcealed += bLost ? 1 : 0;
        if (it->bSilence || it->nFirstSample != nExpected) {
            if (++nMismatches <= 5)
                ADD_FAILURE() << "position " << nIndex << ": "
                              << (it->bSilence ? std::string("silence") : "sample " + std::to_string(it->nFirstSample))
                              << ", expected " << nExpected;
        }
    }
    EXPECT_EQ(nMismatches, 0);
    EXPECT_EQ(nConcealed, std::count_if(lost.begin(), lost.end(), [&](int64_t i) { return i < nIndex; }));
    EXPECT_GT(nIndex - call.nFirstIndex, call.nFrames * 9 / 10) << "play-out kept pace with the call";

    const std::vector<int64_t>& delays = decoder.Delays();
    ASSERT_GT(delays.size(), 100u);
    EXPECT_LE(*std::max_element(delays.begin() + 1, delays.end()), delays[1] + 2 * kFrameMs)
        << "the delay climbed with the losses";
    EXPECT_EQ(Snap().counters.nResets, 0);
}

const RenderCase kRenderCases[] = {
    {"NoLoss", 0, 1, 0},
    {"FivePercent", 5, 1, 0},
    {"FivePercentTwoFramePackets", 5, 2, 0},
    {"FivePercentAndSixtyMsJitter", 5, 1, 60},
};

INSTANTIATE_TEST_SUITE_P(Table, JitterRenderTest, ::testing::ValuesIn(kRenderCases),
                         [](const ::testing::TestParamInfo<RenderCase>& info) { return info.param.pszName; });

} // namespace
} // namespace jittertest
