// The shared device pieces: the saturating scale (soft boost, device gain, render gain), the peak magnitude,
// the format table, the state names and the first-occurrences log lines.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "devices/base/log_limit.h"
#include "devices/base/pcm_formats.h"
#include "devices/base/sample_ops.h"
#include "devices/base/rnd_state.h"
#include "tests/common/testkit.h"

namespace {

TEST(SampleOpsTest, ScaleClampsAndTruncatesTowardZero)
{
    struct Case {
        int16_t nIn;
        float fGain;
        int16_t nOut;
    };
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    // 20000 × 2 = 40000 is held at 32767. -3 × 0.5 = -1.5 becomes -1, where rounding down would
    // give -2. -32768 × -1 = 32768 is one too many for the type and also ends at 32767. NaN needs
    // a result of its own, because it fails every ordered comparison and converting it to an
    // integer is undefined.
    const Case kCases[] = {
        {20000, 2.0f, 32767}, {-20000, 2.0f, -32768}, {3, 2.0f, 6},        {3, 0.5f, 1},
        {-3, 0.5f, -1},       {-32768, 1.5f, -32768}, {32767, 1.0f, 32767}, {-32768, -1.0f, 32767},
        {1000, kNaN, 0},      {100, 9.99f, 999},      {-7, 0.1f, 0},
    };
    for (const Case& c : kCases) EXPECT_EQ(ScaleSample(c.nIn, c.fGain), c.nOut) << c.nIn << " x " << c.fGain;
    // The block form agrees with the per-sample form on every case, and stops at the count.
    for (const Case& c : kCases) {
        // The 77 lies past the count of 2 and must survive.
        std::vector<int16_t> block{c.nIn, c.nIn, 77};
        ScaleSamples(block.data(), 2, c.fGain);
        EXPECT_EQ(block, (std::vector<int16_t>{c.nOut, c.nOut, 77})) << c.nIn << " x " << c.fGain;
    }
}

TEST(SampleOpsTest, PeakMagnitude)
{
    const std::vector<int16_t> block{5, -32768, 32767};
    // The magnitude of -32768 does not fit in int16_t, so the peak needs a wider type.
    EXPECT_EQ(PeakMagnitude(block.data(), 3), 32768);
    EXPECT_EQ(PeakMagnitude(block.data(), 1), 5);
    EXPECT_EQ(PeakMagnitude(block.data(), 0), 0);
    // A null block gives 0 even with a count of 4.
    EXPECT_EQ(PeakMagnitude(nullptr, 4), 0);
}

TEST(FormatTableTest, TenRowsInOrderAndOnlyThoseAccepted)
{
    const int32_t kRates[] = {48000, 44100, 32000, 16000, 8000};
    for (int32_t i = 0; i < kDevPcmFormatCount; ++i) {
        CParStrmType* pType = nullptr;
        ASSERT_EQ(CreateDevPcmType(i, &pType), 0);
        PCMFormatRec fmt{};
        pType->GetPCMFormat(&fmt);
        // Each rate fills two rows, stereo before mono: row 3 is kRates[1], 44100, with one
        // channel.
        EXPECT_EQ(fmt.nSampleRate, kRates[i / 2]);
        EXPECT_EQ(fmt.nChannels, i % 2 == 0 ? 2 : 1);
        EXPECT_EQ(fmt.nBits, 16);
        EXPECT_EQ(pType->GetDuration(), 200000);
        EXPECT_TRUE(IsDevPcmFormat(*pType));
        pType->Release();
    }
    CParStrmType* pType = nullptr;
    EXPECT_EQ(CreateDevPcmType(10, &pType), 3);
    // A refused index leaves the caller's pointer null, so there is nothing to release.
    EXPECT_EQ(pType, nullptr);
    EXPECT_EQ(CreateDevPcmType(-1, &pType), 3);

    struct Refused {
        int32_t nRate, nChannels, nBits;
    };
    // Each row breaks one field only (rate, bits, channels) and keeps the other two at values the
    // table has, so no check can hide behind another.
    for (const Refused& r : {Refused{22050, 2, 16}, Refused{44100, 2, 8}, Refused{48000, 6, 16}}) {
        CPCMStrmType* pPcm = nullptr;
        ASSERT_EQ(CPCMStrmType::Create(&pPcm, r.nRate, r.nChannels, r.nBits, 200000), 0);
        EXPECT_FALSE(IsDevPcmFormat(*pPcm)) << r.nRate << "/" << r.nBits;
        pPcm->Release();
    }
}

TEST(RenderStateTest, NamesKeepTheirBlanks)
{
    // STOPPED and STARTED carry a trailing blank to match the eight letters of STARTING and
    // STOPPING; PAUSE and READY are not padded.
    EXPECT_STREQ(RenderStateName(RND_STOPPED), "STOPPED ");
    EXPECT_STREQ(RenderStateName(RND_STARTING), "STARTING");
    EXPECT_STREQ(RenderStateName(RND_STARTED), "STARTED ");
    EXPECT_STREQ(RenderStateName(RND_STOPPING), "STOPPING");
    EXPECT_STREQ(RenderStateName(RND_PAUSE), "PAUSE");
    EXPECT_STREQ(RenderStateName(RND_READY), "READY");
    EXPECT_STREQ(RenderStateName(6), "UNKNOWN");
}

} // namespace

namespace {

// Four threads make 400 calls between them, yet exactly 10 may pass, so checking and counting must
// be one atomic step.
TEST(LogLimitTest, FirstOccurrencesOnlyAcrossThreads)
{
    CLogLimit limit(10);
    std::atomic<int> nAllowed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                if (limit.Allow()) ++nAllowed;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(nAllowed.load(), 10);
    // Seen stops at the limit and does not go on to 400.
    EXPECT_EQ(limit.Seen(), 10u);
    EXPECT_FALSE(CLogLimit(0).Allow());
}

TEST(LogLimitTest, EachCallSiteHasItsOwnCounter)
{
    testkit::CDebugOutputCapture log;
    for (int i = 0; i < 5; ++i) {
        // Both macros run in the same loop with different limits. Over five rounds the first
        // prints rounds 0 and 1 and the second prints round 0 only, so neither uses up the other's
        // allowance.
        KXLOG_FIRST(2, "[WARNING] first site %d\n", i);
        KXLOG_FIRST(1, "[WARNING] second site\n");
    }
    const std::string text = log.Joined();
    EXPECT_NE(text.find("first site 0\n"), std::string::npos);
    EXPECT_NE(text.find("first site 1\n"), std::string::npos);
    EXPECT_EQ(text.find("first site 2\n"), std::string::npos);
    EXPECT_EQ(text.find("second site"), text.rfind("second site"));
}

} // namespace
