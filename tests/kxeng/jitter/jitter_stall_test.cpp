// A stall on either side of a call, under the render node's pull loop on the manual clock: the network holds the
// packets and then delivers them at once (a busy router, a radio handover, a sender whose capture thread was
// stopped and then read off its backlog), the receiver's render thread stops while packets keep coming, or both.
// The positions whose time went by during the stall are skipped when play-out goes on, so the delay is back to
// what it was at once (a stall must leave nothing lasting: nothing more than 5 s). Then the design that does
// outlast a stall: the delay history that sets where later streams start.
#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "tests/devices/support/scripted_rnd.h"
#include "tests/kxeng/jitter/decoder_stand_in.h"
#include "tests/kxeng/jitter/jitter_test_fixture.h"

namespace jittertest {
namespace {

constexpr int64_t kFirstIndex = 1000;
constexpr int64_t kNetworkMs = 30;

// What the sender does in a tick: sends a frame, sends nothing (its stream pauses, its time goes on), or stands
// still (it lost the audio: its time stops, and what it sends later follows on).
enum class ESender { Sends, Pauses, StandsStill };

// A sender, a network and the receiver's render loop around the driven jitter buffer, 20 ms a tick: a frame
// arrives 30 ms after it is sent unless the network holds it, and the render node runs one pass unless its
// thread is stalled.
class CCallRig {
public:
    CCallRig(CJitterDriver* pDriver, testkit::CManualClockScope* pClock)
        : m_driver(*pDriver), m_clock(*pClock), m_decoder(&pDriver->Jitter())
    {
        m_decoder.fnSentAtMs = [this](int64_t nIndex) { return m_sentAtMs.count(nIndex) ? m_sentAtMs[nIndex] : -1; };
        m_rnd.bManualLoop = true;
        m_rnd.LinkPull();
        m_rnd.SetNotify(&m_decoder);
        m_rnd.AfterStartParser();
        m_rnd.PullLoopBegin();
    }
    ~CCallRig()
    {
        m_rnd.PullLoopEnd();
        m_rnd.SetNotify(nullptr);
    }
    FrameArgs frame; // key, bit rate and level of what is sent

    // Enhanced aacPlus: a 40 ms frame every other tick, two blocks of it for the renderer.
    void SendAacPlus()
    {
        frame.nCodec = kAacPlus;
        m_decoder.bTwoBlocksPerFrame = true;
        m_nTicksPerFrame = 2;
    }

    void Tick(ESender eSender, bool bDeliver, bool bPull)
    {
        const bool bFrameTick = m_nTick++ % m_nTicksPerFrame == 0;
        if (bFrameTick && eSender == ESender::Sends) {
            m_inFlight.push_back({m_nNowMs + kNetworkMs, m_nNextIndex});
            m_sentAtMs[m_nNextIndex] = m_nNowMs;
        }
        if (bFrameTick && eSender != ESender::StandsStill) ++m_nNextIndex;
        while (bDeliver && !m_inFlight.empty() && m_inFlight.front().first <= m_nNowMs) {
            frame.nIndex = m_inFlight.front().second;
            if (frame.nLevel >= 0) frame.nLevel = 20 + static_cast<int32_t>(frame.nIndex * 37 % 60);
            m_driver.Push(frame);
            m_inFlight.pop_front();
        }
        m_decoder.SetNowMs(m_nNowMs);
        if (bPull) m_rnd.PullOnce(&m_state);
        m_clock.AdvanceMs(kFrameMs);
        m_nNowMs += kFrameMs;
    }
    void Speak(int64_t nMs)
    {
        for (int64_t t = 0; t < nMs; t += kFrameMs) Tick(ESender::Sends, true, true);
    }
    void Pause(int64_t nMs)
    {
        for (int64_t t = 0; t < nMs; t += kFrameMs) Tick(ESender::Pauses, true, true);
    }
    int64_t NowMs() const { return m_nNowMs; }
    // The play-out delays (ms, from sending to sounding) of the frames handed out in [nFromMs, nToMs).
    std::vector<int64_t> Delays(int64_t nFromMs, int64_t nToMs) const
    {
        std::vector<int64_t> d;
        for (size_t i = 0; i < m_decoder.Delays().size(); ++i)
            if (m_decoder.Times()[i] >= nFromMs && m_decoder.Times()[i] < nToMs) d.push_back(m_decoder.Delays()[i]);
        return d;
    }
    // Frames sent in [nFromMs, nToMs) that were never played.
    int64_t NotPlayed(int64_t nFromMs, int64_t nToMs) const
    {
        const std::set<int64_t> played(m_decoder.Indexes().begin(), m_decoder.Indexes().end());
        int64_t n = 0;
        for (const auto& [nIndex, nSentMs] : m_sentAtMs) n += nSentMs >= nFromMs && nSentMs < nToMs && !played.count(nIndex);
        return n;
    }

private:
    CJitterDriver& m_driver;
    testkit::CManualClockScope& m_clock;
    CDecoderStandIn m_decoder;
    devtest::CScriptedRnd m_rnd;
    devtest::CScriptedRnd::PullLoopState m_state;
    std::deque<std::pair<int64_t, int64_t>> m_inFlight; // arrival time, index
    std::map<int64_t, int64_t> m_sentAtMs;
    int64_t m_nNextIndex = kFirstIndex;
    int64_t m_nNowMs = 0;
    int64_t m_nTick = 0;
    int32_t m_nTicksPerFrame = 1;
};

int64_t Max(const std::vector<int64_t>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }
int64_t Min(const std::vector<int64_t>& v) { return v.empty() ? -1 : *std::min_element(v.begin(), v.end()); }

struct StallCase {
    const char* pszName;
    ESender eSender;    // what the sender does during the stall
    bool bHoldArrivals; // what it sends during the stall arrives at its end, together
    bool bHoldPulls;    // the render thread does not run during the stall
    int32_t nBitRate;   // the rate class: low below 24000, else high
    bool bLevels;       // the frames carry their level, as the product's packets do
    bool bAacPlus = false; // 40 ms frames
};

void PrintTo(const StallCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class JitterStallTest : public JitterTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(JitterStallTest, DelayIsBackAtOnceAfterAStall)
{
    const StallCase& c = GetParam();
    const int64_t nFrameMs = c.bAacPlus ? 40 : kFrameMs;
    // A stall that the renderer's queue nearly covers, and stalls of an even and an odd number of 20 ms blocks.
    for (int32_t nStallMs : {300, 800, 820}) {
        SCOPED_TRACE(nStallMs);
        CJitterDriver driver;
        driver.Jitter().StartParser();
        CCallRig call(&driver, &m_clock);
        call.frame.nBitRate = c.nBitRate;
        call.frame.nLevel = c.bLevels ? 0 : -1;
        if (c.bAacPlus) call.SendAacPlus();
        call.Speak(10000);
        const int64_t nStallAt = call.NowMs();
        for (int32_t t = 0; t < nStallMs; t += kFrameMs) call.Tick(c.eSender, !c.bHoldArrivals, !c.bHoldPulls);
        const int64_t nStallEnd = call.NowMs();
        call.Speak(20000);

        const std::vector<int64_t> before = call.Delays(nStallAt - 3000, nStallAt);
        const std::vector<int64_t> after = call.Delays(nStallEnd + 1000, call.NowMs());
        ASSERT_FALSE(before.empty());
        ASSERT_FALSE(after.empty());
        // A second after the stall nothing is left of it: the delay is no longer than it was. A 40 ms position is
        // two of the renderer's blocks, so a stall may leave one block's time behind.
        EXPECT_LE(Max(after), Max(before) + (nFrameMs - kFrameMs));
        // What was sent after it is all played. The frames for the stall's time that came late are skipped, no
        // more: the delay is where it was, give or take the frame the renderer was writing. A sender that lost the
        // stall's audio itself sent nothing late: everything it sent is played, and what the buffer held has
        // played out.
        if (c.eSender == ESender::StandsStill) {
            EXPECT_EQ(call.NotPlayed(nStallAt - 3000, call.NowMs() - 1000), 0);
        } else {
            EXPECT_GE(Min(after), Min(before) - 2 * kFrameMs);
            EXPECT_EQ(call.NotPlayed(nStallEnd + 1000, call.NowMs() - 1000), 0);
        }
        EXPECT_TRUE(driver.Failures().empty());
    }
}

const StallCase kStallCases[] = {
    {"NetworkHoldLowRate", ESender::Sends, true, false, 18000, true},
    {"NetworkHoldHighRate", ESender::Sends, true, false, 40000, false},
    {"RenderStallLowRate", ESender::Sends, false, true, 18000, true},
    {"RenderStallLowRateNoLevels", ESender::Sends, false, true, 18000, false},
    {"RenderStallHighRate", ESender::Sends, false, true, 40000, false},
    {"BothStallLowRate", ESender::Sends, true, true, 18000, true},
    {"BothStallLowRateNoLevels", ESender::Sends, true, true, 18000, false},
    {"BothStallHighRate", ESender::Sends, true, true, 40000, false},
    // The sender's capture lost the audio (a stall longer than its buffer): its stream goes on where it was.
    {"SenderLostItsAudio", ESender::StandsStill, false, false, 18000, true},
    {"BothStallSenderLostItsAudio", ESender::StandsStill, false, true, 40000, false},
    // Each 40 ms position lasts two of the renderer's blocks.
    {"NetworkHoldAacPlus", ESender::Sends, true, false, 40000, false, true},
    {"RenderStallAacPlus", ESender::Sends, false, true, 40000, false, true},
    {"BothStallAacPlus", ESender::Sends, true, true, 40000, false, true},
};

INSTANTIATE_TEST_SUITE_P(Table, JitterStallTest, ::testing::ValuesIn(kStallCases),
                         [](const ::testing::TestParamInfo<StallCase>& info) { return info.param.pszName; });

// Each reset but an end of stream's leaves the measured delay in the delay history for its window (180 s), and
// every new stream starts once the largest delay in it is buffered. A stream that gives way to the next (here
// another sender takes the channel) while a stall still shows in the measurement (its 3 s) leaves a longer
// delay in the history, and every later stream starts that much later until the delay has left the window.
// That is the design; a stream under way is not held back by it (above).
TEST_F(JitterTest, AStallMeasuredAtAResetDelaysLaterStreamStartsForTheWindowOnly)
{
    CCallRig call(&m_driver, &m_clock);
    call.frame.nBitRate = 40000;
    // Each stream is a new sender's: it takes the channel from the one before.
    auto streamDelay = [&](int64_t nKey) {
        call.frame.nKey = nKey;
        const int64_t nFrom = call.NowMs();
        call.Speak(3000);
        return Min(call.Delays(nFrom, call.NowMs()));
    };
    call.Pause(181000); // the start's own delay sample has left the window
    const int64_t nNormal = streamDelay(1);
    call.Speak(2000);
    for (int t = 0; t < 800; t += kFrameMs) call.Tick(ESender::Sends, false, true);
    call.Speak(500);
    const int64_t nAfterStall = streamDelay(2);
    EXPECT_GE(nAfterStall, nNormal + 200);
    EXPECT_EQ(streamDelay(3), nAfterStall) << "every stream within the window";
    call.Pause(180000);
    EXPECT_EQ(streamDelay(4), nNormal) << "once the stall's delay has left the window";
}

} // namespace
} // namespace jittertest
