// The demo's judgement of a call's sound, on outputs made from the speech fixture with known faults: the delay,
// the typical level, the window correlations and the gaps inside speech must show exactly those faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/vsound/wav.h"
#include "tools/demo/analysis.h"

namespace zavo_demo {
namespace {

constexpr int kRate = 16000;
constexpr double kSeconds = 8;
// Between two points of the analysis's coarse search (0.5 ms apart), where voiced speech a pitch period away
// matches the coarse signals better than the delay itself.
constexpr size_t kDelaySamples = 2404;
constexpr double kDelayMs = kDelaySamples * 1000.0 / kRate;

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

// Where the output's samples lie: the received file began kLeadMs before A captured the input's first sample, so
// the input's sample at t plays at file index t + nLead + nLag.
constexpr double kLeadMs = 37;
struct SPlace {
    size_t nLead = At(kLeadMs / 1000), nLag = kDelaySamples;
    long Out(double dInputS) const { return long(At(dInputS) + nLead + nLag); }
};

// The looped input delayed by kDelayMs, then changed by fnFault.
std::vector<float> Output(const std::function<void(std::vector<float>*, const SPlace&)>& fnFault)
{
    const std::vector<float>& in = Speech();
    const SPlace at;
    std::vector<float> out(At(kSeconds) + at.nLead + at.nLag + At(0.5), 0.0f);
    for (size_t t = 0; t < At(kSeconds); ++t) out[size_t(at.Out(0)) + t] = in[t % in.size()];
    if (fnFault) fnFault(&out, at);
    return out;
}

// The output from the input's time dFromS on plays dStepMs later, with silence in the gap.
void StepDelay(std::vector<float>* p, const SPlace& at, double dFromS, double dStepMs)
{
    const long nStep = long(At(dStepMs / 1000));
    for (long t = long(p->size()) - 1 - nStep; t >= at.Out(dFromS); --t) (*p)[size_t(t + nStep)] = (*p)[size_t(t)];
    std::fill(p->begin() + at.Out(dFromS), p->begin() + at.Out(dFromS) + nStep, 0.0f);
}

struct SFaultCase {
    const char* pszName;
    std::function<void(std::vector<float>*, const SPlace&)> fnFault;
    double dLevelDb;              // expected within 0.5 dB
    double dMinCorrelation;       // median window at least
    double dMinWindow, dMaxWindow; // lowest window within
    double dMinGapMs, dMaxGapMs;
    std::vector<SDelayStep> steps; // at window starts, delays within 0.1 ms
    std::vector<SCallTiming::SSpan> stalls;
    std::vector<size_t> excused; // the windows that the stalls excuse
};

void PrintTo(const SFaultCase& c, std::ostream* pOs) { *pOs << c.pszName; }

// The fixture's passes last 3.5 s; each ends in a quarter second of silence, so a talk spurt starts at 3.28 s.
const SFaultCase kFaults[] = {
    {"Clean", nullptr, 0, 0.999, 0.999, 1.0, 0, 0, {}, {}, {}},
    {"Quieter6dB", [](std::vector<float>* p, const SPlace&) { for (float& f : *p) f *= 0.5f; }, -6.02, 0.999, 0.999,
     1.0, 0, 0, {}, {}, {}},
    // 150 ms of speech lost inside a spurt: a gap of that length, the window's correlation down.
    {"Dropout150ms",
     [](std::vector<float>* p, const SPlace& at) {
         std::fill(p->begin() + at.Out(2.0), p->begin() + at.Out(2.15), 0.0f);
     },
     0, 0.99, 0.5, 0.95, 140, 150, {}, {}, {}},
    // The receiver fades a new spurt in over 1 s: not a gap, not distortion, not the speech level.
    {"SpurtFadesIn",
     [](std::vector<float>* p, const SPlace& at) {
         for (size_t t = At(3.28); t < At(4.28); ++t)
             (*p)[size_t(at.Out(0)) + t] *= float(0.5 - 0.5 * std::cos(M_PI * double(t - At(3.28)) / kRate));
     },
     0, 0.999, 0.98, 1.0, 0, 0, {}, {}, {}},
    // The delay steps by 20 ms in the pause before a spurt, as when the jitter buffer refills.
    {"DelayStepsAtSpurt", [](std::vector<float>* p, const SPlace& at) { StepDelay(p, at, 3.1, 20); }, 0, 0.999, 0.99,
     1.0, 0, 0, {{3, kDelayMs, kDelayMs + 20}}, {}, {}},
    // ... and by 400 ms, as after a stall: every window still matches at its own delay.
    {"DelayStepsBy400ms", [](std::vector<float>* p, const SPlace& at) { StepDelay(p, at, 3.1, 400); }, 0, 0.999, 0.99,
     1.0, 0, 0, {{3, kDelayMs, kDelayMs + 400}}, {}, {}},
    // 20 ms frames played in swapped pairs for a second: that window no longer matches.
    {"FramesReordered",
     [](std::vector<float>* p, const SPlace& at) {
         const long nFrame = long(At(0.02));
         for (long t = at.Out(4.5); t + 2 * nFrame <= at.Out(5.5); t += 2 * nFrame)
             std::swap_ranges(p->begin() + t, p->begin() + t + nFrame, p->begin() + t + nFrame);
     },
     0, 0.99, 0.0, 0.7, 0, 20, {}, {}, {}},
    // The host stalled from 4.2 s to 4.7 s and the speaker replayed noise meanwhile: the windows that played then
    // or in the second after (those from 4 s and 5 s, playing from 4.15 s and 5.15 s) are not judged.
    {"PlayedDuringAStall",
     [](std::vector<float>* p, const SPlace& at) {
         uint32_t n = 1;
         for (long t = at.Out(4.2 - kDelayMs / 1000); t < at.Out(4.7 - kDelayMs / 1000); ++t)
             n = n * 1664525u + 1013904223u, (*p)[size_t(t)] = float(int32_t(n)) / 4.3e9f;
     },
     0, 0.999, 0.99, 1.0, 0, 0, {}, {{4.2, 4.7}}, {4, 5}},
};

class CallAnalysis : public testing::TestWithParam<SFaultCase> {};

TEST_P(CallAnalysis, ShowsTheFault)
{
    const SFaultCase& c = GetParam();
    ASSERT_FALSE(Speech().empty());
    SCallTiming timing;
    timing.dCaptureAtMs = kLeadMs;
    timing.stalls = c.stalls;
    const SCallAnalysis a = Analyse(Speech(), kSeconds, Output(c.fnFault), kRate, timing);
    ASSERT_TRUE(a.bValid);
    EXPECT_NEAR(a.dDelayMs, kDelayMs, 0.1);
    EXPECT_NEAR(a.dLevelDb, c.dLevelDb, 0.5);
    EXPECT_GE(a.dCorrelation, c.dMinCorrelation);
    EXPECT_GE(a.dMinCorrelation, c.dMinWindow);
    EXPECT_LE(a.dMinCorrelation, c.dMaxWindow);
    EXPECT_GE(a.dLongestGapMs, c.dMinGapMs);
    EXPECT_LE(a.dLongestGapMs, c.dMaxGapMs);
    ASSERT_EQ(a.steps.size(), c.steps.size());
    for (size_t i = 0; i < c.steps.size(); ++i) {
        EXPECT_EQ(a.steps[i].dAtS, c.steps[i].dAtS) << i;
        EXPECT_NEAR(a.steps[i].dFromMs, c.steps[i].dFromMs, 0.1) << i;
        EXPECT_NEAR(a.steps[i].dToMs, c.steps[i].dToMs, 0.1) << i;
    }
    // The first second (start-up) and the last (A's stop) are never judged; the ones between with sound are,
    // unless a stall excuses them.
    ASSERT_EQ(a.windows.size(), 8u);
    for (size_t i = 0; i < a.windows.size(); ++i) {
        const bool bExcused = std::count(c.excused.begin(), c.excused.end(), i) != 0;
        EXPECT_EQ(a.windows[i].bExcused, bExcused) << i;
        EXPECT_EQ(a.windows[i].bJudged, i > 0 && i + 1 < a.windows.size() && !bExcused) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, CallAnalysis, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<SFaultCase>& info) { return info.param.pszName; });

TEST(CallAnalysisInput, SilentOrEmptyOutputIsNoAnalysis)
{
    ASSERT_FALSE(Speech().empty());
    EXPECT_FALSE(Analyse(Speech(), kSeconds, std::vector<float>(At(kSeconds), 0.0f), kRate, SCallTiming{}).bValid);
    EXPECT_FALSE(Analyse(Speech(), kSeconds, {}, kRate, SCallTiming{}).bValid);
    EXPECT_FALSE(Analyse({}, kSeconds, Output(nullptr), kRate, SCallTiming{}).bValid);
}

// The received file carries the time of its first frame; one that does not cannot give a true delay.
TEST(CallAnalysisInput, FilesGiveTheDelayFromTheCaptureToThePlaying)
{
    ASSERT_FALSE(Speech().empty());
    const std::string dir = ::testing::TempDir();
    const std::string in = dir + "/analysis_in.wav", out = dir + "/analysis_out.wav";
    auto write = [](const std::string& path, const std::vector<float>& v, std::optional<int64_t> nFirst) {
        vsound::CWavWriter w;
        ASSERT_TRUE(w.Open(path, kRate, 1, nFirst));
        std::vector<int16_t> pcm(v.size());
        for (size_t i = 0; i < v.size(); ++i) pcm[i] = int16_t(std::lround(v[i] * 32767.0f));
        w.Write(pcm.data(), pcm.size());
    };
    write(in, Speech(), std::nullopt);
    // The output began at 10 s on the clock, A captured the input's first sample kLeadMs later.
    constexpr int64_t kFirstFrame = 100000000;
    const int64_t nCaptured = kFirstFrame + int64_t(kLeadMs * 10000);
    write(out, Output(nullptr), kFirstFrame);
    const SCallAnalysis a = AnalyseFiles(in, out, kSeconds, nCaptured, {});
    ASSERT_TRUE(a.bValid) << a.why;
    EXPECT_NEAR(a.dDelayMs, kDelayMs, 0.1);
    write(out, Output(nullptr), std::nullopt);
    EXPECT_FALSE(AnalyseFiles(in, out, kSeconds, nCaptured, {}).bValid);
    std::remove(in.c_str());
    std::remove(out.c_str());
}

} // namespace
} // namespace zavo_demo
