// The demo's judgement of a call's sound, on outputs made from the speech fixture with known faults: the delay,
// the typical level, the window correlations and the gaps inside speech must show exactly those faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

#include "tools/demo/analysis.h"

namespace zavo_demo {
namespace {

constexpr int kRate = 16000;
constexpr double kSeconds = 8;
constexpr double kDelayMs = 150;

const std::vector<float>& Speech()
{
    static const std::vector<float> speech = [] {
        std::vector<float> v;
        LoadMono(ZAVO_TEST_DATA_DIR "/speech_16000_mono.wav", kRate, &v);
        return v;
    }();
    return speech;
}

size_t At(double dSeconds) { return size_t(dSeconds * kRate); }

// The looped input delayed by kDelayMs, then changed by fnFault (sample index of the input, output so far).
std::vector<float> Output(const std::function<void(std::vector<float>*, size_t nLag)>& fnFault)
{
    const std::vector<float>& in = Speech();
    const size_t nLag = At(kDelayMs / 1000);
    std::vector<float> out(At(kSeconds) + nLag + At(0.5), 0.0f);
    for (size_t t = 0; t < At(kSeconds); ++t) out[t + nLag] = in[t % in.size()];
    if (fnFault) fnFault(&out, nLag);
    return out;
}

struct SFaultCase {
    const char* pszName;
    std::function<void(std::vector<float>*, size_t)> fnFault;
    double dLevelDb;              // expected within 0.5 dB
    double dMinCorrelation;       // median window at least
    double dMinWindow, dMaxWindow; // lowest window within
    double dMinGapMs, dMaxGapMs;
};

void PrintTo(const SFaultCase& c, std::ostream* pOs) { *pOs << c.pszName; }

// The fixture's passes last 3.5 s; each ends in a quarter second of silence, so a talk spurt starts at 3.28 s.
const SFaultCase kFaults[] = {
    {"Clean", nullptr, 0, 0.999, 0.999, 1.0, 0, 0},
    {"Quieter6dB", [](std::vector<float>* p, size_t) { for (float& f : *p) f *= 0.5f; }, -6.02, 0.999, 0.999, 1.0,
     0, 0},
    // 150 ms of speech lost inside a spurt: a gap of that length, the window's correlation down.
    {"Dropout150ms",
     [](std::vector<float>* p, size_t nLag) {
         std::fill(p->begin() + long(At(2.0) + nLag), p->begin() + long(At(2.15) + nLag), 0.0f);
     },
     0, 0.99, 0.5, 0.95, 140, 150},
    // The receiver fades a new spurt in over 1 s: not a gap, not distortion, not the speech level.
    {"SpurtFadesIn",
     [](std::vector<float>* p, size_t nLag) {
         for (size_t t = At(3.28); t < At(4.28); ++t)
             (*p)[t + nLag] *= float(0.5 - 0.5 * std::cos(M_PI * double(t - At(3.28)) / kRate));
     },
     0, 0.999, 0.98, 1.0, 0, 0},
    // The delay steps by 20 ms in the pause before a spurt, as when the jitter buffer refills.
    {"DelayStepsAtSpurt",
     [](std::vector<float>* p, size_t nLag) {
         const size_t nStep = At(0.02);
         for (size_t t = At(kSeconds); t-- > At(3.1);) (*p)[t + nLag + nStep] = (*p)[t + nLag];
         std::fill(p->begin() + long(At(3.1) + nLag), p->begin() + long(At(3.1) + nLag + nStep), 0.0f);
     },
     0, 0.999, 0.99, 1.0, 0, 0},
    // 20 ms frames played in swapped pairs for a second: that window no longer matches.
    {"FramesReordered",
     [](std::vector<float>* p, size_t nLag) {
         const size_t nFrame = At(0.02);
         for (size_t t = At(4.5); t + 2 * nFrame <= At(5.5); t += 2 * nFrame)
             std::swap_ranges(p->begin() + long(t + nLag), p->begin() + long(t + nLag + nFrame),
                              p->begin() + long(t + nLag + nFrame));
     },
     0, 0.99, 0.0, 0.7, 0, 20},
};

class CallAnalysis : public testing::TestWithParam<SFaultCase> {};

TEST_P(CallAnalysis, ShowsTheFault)
{
    const SFaultCase& c = GetParam();
    ASSERT_FALSE(Speech().empty());
    const SCallAnalysis a = Analyse(Speech(), kSeconds, Output(c.fnFault), kRate, 1500);
    ASSERT_TRUE(a.bValid);
    EXPECT_NEAR(a.dDelayMs, kDelayMs, 0.1);
    EXPECT_NEAR(a.dLevelDb, c.dLevelDb, 0.5);
    EXPECT_GE(a.dCorrelation, c.dMinCorrelation);
    EXPECT_GE(a.dMinCorrelation, c.dMinWindow);
    EXPECT_LE(a.dMinCorrelation, c.dMaxWindow);
    EXPECT_GE(a.dLongestGapMs, c.dMinGapMs);
    EXPECT_LE(a.dLongestGapMs, c.dMaxGapMs);
    // The first second (start-up) and the last (A's stop) are never judged; the ones between with sound are.
    ASSERT_EQ(a.windows.size(), 8u);
    EXPECT_FALSE(a.windows.front().bJudged);
    EXPECT_FALSE(a.windows.back().bJudged);
    EXPECT_GE(std::count_if(a.windows.begin(), a.windows.end(), [](const SWindowMatch& w) { return w.bJudged; }), 5);
}

INSTANTIATE_TEST_SUITE_P(Faults, CallAnalysis, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<SFaultCase>& info) { return info.param.pszName; });

TEST(CallAnalysisInput, SilentOrEmptyOutputIsNoAnalysis)
{
    ASSERT_FALSE(Speech().empty());
    EXPECT_FALSE(Analyse(Speech(), kSeconds, std::vector<float>(At(kSeconds), 0.0f), kRate, 1500).bValid);
    EXPECT_FALSE(Analyse(Speech(), kSeconds, {}, kRate, 1500).bValid);
    EXPECT_FALSE(Analyse({}, kSeconds, Output(nullptr), kRate, 1500).bValid);
}

} // namespace
} // namespace zavo_demo
