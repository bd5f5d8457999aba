// A speaker's play-out under random packet loss and jitter, on the manual clock: packets arrive at a steady pace
// (or with a seeded extra delay) with a seeded share dropped, and a renderer that follows the render thread's pull
// rules (keep 120 to 200 ms queued, wait while 60 ms or more are queued unless the chain says it has no data, pad a
// silent frame otherwise) pulls the jitter buffer every 20 ms. Lost frames must be concealed in their place: the
// play-out delay stays where it started and no silence is padded inside the stream.
#include <algorithm>
#include <random>
#include <vector>

#include "tests/kxeng/jitter/jitter_test_fixture.h"

namespace jittertest {
namespace {

constexpr int32_t kFrameMs = 20;
constexpr int32_t kFullMs = 200;
constexpr int32_t kStarvingMs = 60;
constexpr int32_t kStartStarvingMs = 120;
constexpr int32_t kMaxPullsPerPass = 10;

// The render thread's side of the pull contract, as far as the jitter buffer sees it.
class CRendererModel {
public:
    explicit CRendererModel(CJitterDriver* pDriver) : m_pDriver(pDriver) {}

    // One 20 ms period: the device plays a frame, then the thread refills.
    void Period(int64_t nNowMs)
    {
        if (m_nQueuedMs >= kFrameMs) m_nQueuedMs -= kFrameMs;
        for (int32_t nPull = 0; nPull < kMaxPullsPerPass && m_nQueuedMs < kFullMs; ++nPull) {
            const bool bStarving = m_nQueuedMs < (m_nWritten > 0 ? kStarvingMs : kStartStarvingMs);
            PullOut out = m_pDriver->Pull(m_nWritten > 0 ? m_nQueuedMs : 0, m_nSilenceRun);
            const bool bData = out.nResult == RES_OK && out.nIndex >= 0;
            const bool bConcealed = out.nResult == RES_OK && (out.nFlags & DBF_LOST) != 0;
            if (bData || bConcealed) {
                if (bData && m_nWritten > 0) m_delays.push_back(nNowMs + m_nQueuedMs - out.nIndex * kFrameMs);
                if (bData) m_nLastPlayed = out.nIndex;
                if (bConcealed) ++m_nConcealed;
                if (m_nWritten > 0 && m_nSilenceRun > 0) m_nPaddedInStream += m_nSilenceRun;
                m_nSilenceRun = 0;
                ++m_nWritten;
                m_nQueuedMs += kFrameMs;
                continue;
            }
            if (!bStarving && (out.nFlags & DBF_NODATA) == 0) return; // enough queued: wait
            if (m_nWritten == 0) return;                               // nothing padded before the first frame
            ++m_nSilenceRun;
            m_nQueuedMs += kFrameMs;
        }
    }

    // Play-out delay of each real frame after the first: when it will sound minus when it was sent.
    const std::vector<int64_t>& Delays() const { return m_delays; }
    int32_t Concealed() const { return m_nConcealed; }
    int32_t PaddedInStream() const { return m_nPaddedInStream; }
    int64_t LastPlayed() const { return m_nLastPlayed; }

private:
    CJitterDriver* m_pDriver;
    int32_t m_nQueuedMs = 0;
    int32_t m_nWritten = 0;
    int32_t m_nSilenceRun = 0;
    int32_t m_nConcealed = 0;
    int32_t m_nPaddedInStream = 0; // silent frames written between two frames of the stream
    int64_t m_nLastPlayed = -1;
    std::vector<int64_t> m_delays;
};

struct LossCase {
    const char* pszName;
    int32_t nLossPercent;
    int32_t nFramesPerPacket;
    int32_t nBitRate;  // picks the rate class
    int32_t nJitterMs; // uniform extra delay per packet (packets can reorder)
};

void PrintTo(const LossCase& c, std::ostream* pOut) { *pOut << c.pszName; }

// One packet on its way: when it arrives and its first frame.
struct Arrival {
    int64_t nAtMs;
    int64_t nFirst;
    bool operator<(const Arrival& o) const { return nAtMs != o.nAtMs ? nAtMs < o.nAtMs : nFirst < o.nFirst; }
};

class JitterLossTest : public JitterTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(JitterLossTest, LostFramesAreConcealedInPlaceAndTheDelayHolds)
{
    const LossCase& c = GetParam();
    constexpr int32_t kSeconds = 30;
    constexpr int64_t kNetworkMs = 30; // the one-way delay of every packet
    constexpr int64_t kFirstIndex = 1000;
    const int64_t nPeriods = kSeconds * 1000 / kFrameMs;

    // Time 0 is when the sender took frame 0; frame i is sent at 20 i ms, a packet once its last frame is taken.
    std::mt19937 rng(7);
    std::vector<int64_t> lost;
    std::vector<Arrival> arrivals;
    for (int64_t nFirst = kFirstIndex; nFirst < kFirstIndex + nPeriods; nFirst += c.nFramesPerPacket) {
        const bool bDropped = static_cast<int32_t>(rng() % 100) < c.nLossPercent;
        const int64_t nExtra = c.nJitterMs > 0 ? rng() % (c.nJitterMs + 1) : 0;
        for (int32_t k = 0; bDropped && k < c.nFramesPerPacket; ++k) lost.push_back(nFirst + k);
        if (!bDropped) arrivals.push_back({(nFirst + c.nFramesPerPacket - 1) * kFrameMs + kNetworkMs + nExtra, nFirst});
    }
    std::sort(arrivals.begin(), arrivals.end());

    CRendererModel renderer(&m_driver);
    auto next = arrivals.begin();
    for (int64_t nPeriod = kFirstIndex; nPeriod < kFirstIndex + nPeriods; ++nPeriod) {
        const int64_t nNowMs = nPeriod * kFrameMs;
        for (; next != arrivals.end() && next->nAtMs <= nNowMs; ++next) {
            for (int32_t k = 0; k < c.nFramesPerPacket; ++k) {
                FrameArgs frame;
                frame.nIndex = next->nFirst + k;
                frame.nBitRate = c.nBitRate;
                m_driver.Push(frame);
            }
        }
        renderer.Period(nNowMs);
        m_clock.AdvanceMs(kFrameMs);
    }

    const std::vector<int64_t>& delays = renderer.Delays();
    ASSERT_GT(delays.size(), 100u);
    const int64_t nStartDelay = delays.front();
    const int64_t nMaxDelay = *std::max_element(delays.begin(), delays.end());
    const JitterCounters stat = Snap().counters;
    const auto nLostPassed = std::count_if(lost.begin(), lost.end(),
                                           [&](int64_t nIndex) { return nIndex < renderer.LastPlayed(); });
    // Every lost frame that play-out has passed was concealed, each once, and nothing else changed: no
    // silence in their place, no frame late, no reset, the delay where it began.
    EXPECT_EQ(renderer.Concealed(), nLostPassed);
    EXPECT_EQ(renderer.PaddedInStream(), 0) << "silence padded in place of lost frames";
    EXPECT_LE(delays.back(), nStartDelay + 2 * kFrameMs) << "the delay climbed with the losses";
    EXPECT_LE(nMaxDelay, nStartDelay + 5 * kFrameMs);
    EXPECT_EQ(stat.nLate, 0);
    EXPECT_EQ(stat.nResets, 0);
    EXPECT_TRUE(m_driver.CheckState().empty());
}

const LossCase kLossCases[] = {
    {"NoLoss", 0, 1, 18000, 0},
    {"FivePercentOneFramePackets", 5, 1, 18000, 0},
    {"FivePercentTwoFramePackets", 5, 2, 18000, 0},
    {"FivePercentHighRate", 5, 1, 40000, 0},
    {"FifteenPercent", 15, 1, 18000, 0},
    {"SixtyMsJitter", 0, 1, 18000, 60},
    {"FivePercentAndSixtyMsJitter", 5, 1, 18000, 60},
    {"FivePercentAndSixtyMsJitterHighRate", 5, 1, 40000, 60},
};

INSTANTIATE_TEST_SUITE_P(Table, JitterLossTest, ::testing::ValuesIn(kLossCases),
                         [](const ::testing::TestParamInfo<LossCase>& info) { return info.param.pszName; });

} // namespace
} // namespace jittertest
