// CAgc, the digital gain-control object: formats, argument checks, per-channel cores and the target level.
#include <gtest/gtest.h>

#include <vector>

#include "audiodsp/agc/agc_core.h"
#include "tests/audiodsp/agc_test_util.h"
#include "tests/audiodsp/dsp_test_util.h"

using namespace audiodsp;

using agctest::Channel;
using agctest::Interleave;

namespace {

// Runs interleaved input through the object in 20 ms blocks.
std::vector<int16_t> RunBlocks(IAgc* pAgc, const std::vector<int16_t>& in, int nRate, int nChannels)
{
    return agctest::RunBlocks(pAgc, in, nRate, nChannels, nRate / 50);
}

}  // namespace

TEST(AgcObject, EveryRateAndChannelCountRaisesAQuietSignal)
{
    for (int nRate : {8000, 16000, 44100, 48000}) {
        for (int nChannels : {1, 2}) {
            auto agc = dsptest::Make<IAgc>(DSP_AGC);
            // Six seconds make 300 whole blocks at each of these rates, so the output is as long
            // as the input and the tail offsets below line up.
            const auto mono = agctest::Tone(nRate, nRate * 6, -30.0, 300.0, 200);
            const auto in = nChannels == 1 ? mono : Interleave({mono, mono});
            const auto out = RunBlocks(agc.p, in, nRate, nChannels);
            const size_t nLast = size_t(nRate) * nChannels;
            // Only the last second is measured, after five seconds of adaptation. The pauses
            // between bursts lie in both windows, so they largely cancel in the difference.
            const double dGain = agctest::RmsDbfs(&out[out.size() - nLast], nLast) -
                                 agctest::RmsDbfs(&in[in.size() - nLast], nLast);
            EXPECT_GT(dGain, 10.0) << nRate << " Hz x" << nChannels;
            EXPECT_TRUE(agc->GetResult());
        }
    }
}

TEST(AgcObject, RefusesBadBlocksWithoutWriting)
{
    auto agc = dsptest::Make<IAgc>(DSP_AGC);
    auto calls = agctest::CommonBadCalls(16000, 320);
    // Each entry has one thing wrong. 441 frames is 20 ms at 22050 Hz, so the rate alone is at
    // fault, and a capacity of 961 fits 961 frames, so the length alone is.
    calls.insert(calls.end(), {
                                  {"22050 Hz", 22050, 1, 441, 441},
                                  {"10 ms", 16000, 1, 160, 160},
                                  {"one frame short", 16000, 2, 319, 320},
                                  {"one frame long", 48000, 1, 961, 961},
                              });
    agctest::ExpectRefusedWithoutWriting(agc.p, calls);
    const std::vector<int16_t> src(320, 1000);
    std::vector<int16_t> buf(src);
    // The buffer holds 320 samples, so the length has to be refused before any sample is touched.
    EXPECT_EQ(-1, agc->ProcessInPlace(buf.data(), 16000, 1, 321));
    EXPECT_EQ(-1, agc->ProcessInPlace(nullptr, 16000, 1, 320));
    EXPECT_EQ(src, buf);
    EXPECT_FALSE(agc->GetResult());
}

TEST(AgcObject, MonoAt48kIsTheBareCore)
{
    auto agc = dsptest::Make<IAgc>(DSP_AGC);
    const auto in = agctest::Tone(48000, 48000 * 3, -25.0, 500.0, 150);
    const auto out = RunBlocks(agc.p, in, 48000, 1);

    AgcCore core;
    // These settings must equal those a fresh object gives its own core, as the comparison below
    // allows no difference in any sample. The 4 is the target level that a new object reports.
    ASSERT_EQ(0, agc_init(&core, 0, 255, AGC_MODE_ADAPTIVE_DIGITAL));
    ASSERT_EQ(0, agc_set_config(&core, AgcConfig{4, 40, 1}));
    std::vector<int16_t> expected(in.size());
    int32_t nLevel = 0;
    // AGC_BLOCK_LEN has to divide the 144000 samples, since a short last block would run past the
    // end of both vectors.
    for (size_t n = 0; n < in.size(); n += AGC_BLOCK_LEN) {
        bool bSat = false;
        // nLevel is passed both as the input and as the place for the new level, so each block
        // starts from what the previous one left.
        ASSERT_EQ(0, agc_process(&core, &in[n], &expected[n], nLevel, &nLevel, false, &bSat));
    }
    EXPECT_EQ(expected, out);
}

TEST(AgcObject, EachChannelAdaptsOnItsOwn)
{
    const int nRate = 48000;
    // The two tones differ in level, pitch and burst length, so a channel that is swapped, mixed
    // or steered by its neighbour does not match its mono run.
    const auto loud = agctest::Tone(nRate, nRate * 3, -6.0, 400.0, 100);
    const auto quiet = agctest::Tone(nRate, nRate * 3, -35.0, 700.0, 300);
    const std::vector<int16_t> silence(loud.size(), 0);
    const struct {
        const char* pName;
        const std::vector<int16_t>& left;
        const std::vector<int16_t>& right;
    } kCases[] = {{"silent left, loud right", silence, loud}, {"quiet left, loud right", quiet, loud}};
    for (const auto& c : kCases) {
        auto stereo = dsptest::Make<IAgc>(DSP_AGC);
        const auto out = RunBlocks(stereo.p, Interleave({c.left, c.right}), nRate, 2);
        for (int nChannel : {0, 1}) {
            auto mono = dsptest::Make<IAgc>(DSP_AGC);
            const auto& in = nChannel == 0 ? c.left : c.right;
            EXPECT_EQ(RunBlocks(mono.p, in, nRate, 1), Channel(out, 2, nChannel)) << c.pName << ", channel " << nChannel;
        }
    }
}

TEST(AgcObject, TargetLevelIsClampedAndApplied)
{
    auto agc = dsptest::Make<IAgc>(DSP_AGC);
    EXPECT_EQ(4, agc->GetTargetLevel());
    const struct {
        // Values outside 0 to 31 move to the nearer end: 40 is stored as 31 and -5 as 0. The order
        // of the rows matters, as the 12 of the last one stays set for the limiter check.
        int nSet, nStored;
    } kCases[] = {{40, 31}, {-5, 0}, {31, 31}, {0, 0}, {12, 12}};
    for (const auto& c : kCases) {
        agc->SetTargetLevel(c.nSet);
        EXPECT_EQ(c.nStored, agc->GetTargetLevel()) << c.nSet;
    }
    // The limiter brings a full-scale square to the target.
    const auto in = agctest::Square(48000 * 2, 24);
    const auto out = RunBlocks(agc.p, in, 48000, 1);
    // The first second is left for the gain to settle. A target of 12 means 12 dB below full
    // scale, a peak near 8231, and the tolerance accepts about 7336 to 9235.
    EXPECT_NEAR(-12.0, agctest::PeakDbfs(&out[48000], 48000), 1.0);
}

TEST(AgcObject, DisabledWritesNothingAndResultStaysOnceSet)
{
    auto agc = dsptest::Make<IAgc>(DSP_AGC);
    const std::vector<int16_t> src(320, 1000);
    std::vector<int16_t> dst(320, 7);
    int nCount = 320;
    agc->Enable(false);
    // Switched off, the call returns 0 just as a success does, so the return value alone does not
    // tell whether dst was filled.
    EXPECT_EQ(0, agc->Process(src.data(), 16000, 1, 320, dst.data(), &nCount));
    EXPECT_EQ(std::vector<int16_t>(320, 7), dst);
    std::vector<int16_t> buf(src);
    EXPECT_EQ(0, agc->ProcessInPlace(buf.data(), 16000, 1, 320));
    EXPECT_EQ(src, buf);
    EXPECT_FALSE(agc->GetResult());

    agc->Enable(true);
    EXPECT_EQ(0, agc->ProcessInPlace(buf.data(), 16000, 1, 320));
    EXPECT_TRUE(agc->GetResult());
    // A refused block of 100 frames leaves the result true: it records that some block has
    // succeeded, not how the last call went.
    EXPECT_EQ(-1, agc->ProcessInPlace(buf.data(), 16000, 1, 100));
    EXPECT_TRUE(agc->GetResult());
}

// Switched off and on again, every gain-control object starts as a fresh one (the target level kept): a gain
// adapted to quiet speech does not boost the first loud blocks after the switch.
TEST(AgcObject, SwitchingBackOnStartsLikeAFreshObject)
{
    struct Case {
        const char* pszName;
        int nType;
        int nRate, nChannels, nFrames;
    };
    // The 160 frames at 16000 Hz are the 10 ms block that DSP_AGC refuses above and DSP_AGC_EX
    // must take. The analog object is driven through IAgc too, so the cast in Make has to succeed
    // for it.
    const Case cases[] = {
        {"digital, 16000 Hz stereo", DSP_AGC, 16000, 2, 320},
        {"digital, 48000 Hz mono", DSP_AGC, 48000, 1, 960},
        {"any block length, 16000 Hz stereo in 10 ms", DSP_AGC_EX, 16000, 2, 160},
        {"analog, 44100 Hz mono", DSP_ANLG_AGC, 44100, 1, 882},
    };
    // Differs from the default of 4, so a switch that lost the level would be seen.
    constexpr int kTarget = 9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const auto Signal = [&](int nSeconds, double dPeakDbfs) {
            const auto mono = agctest::Tone(c.nRate, c.nRate * nSeconds, dPeakDbfs, 300.0, 200);
            return c.nChannels == 1 ? mono : Interleave({mono, mono});
        };
        auto used = dsptest::Make<IAgc>(c.nType);
        auto fresh = dsptest::Make<IAgc>(c.nType);
        used->SetTargetLevel(kTarget);
        fresh->SetTargetLevel(kTarget);
        agctest::RunBlocks(used.p, Signal(4, -40.0), c.nRate, c.nChannels, c.nFrames);
        used->Enable(false);
        used->Enable(true);
        EXPECT_TRUE(used->IsEnabled());
        EXPECT_EQ(used->GetTargetLevel(), kTarget);

        const auto loud = Signal(1, -3.0);
        EXPECT_EQ(agctest::RunBlocks(used.p, loud, c.nRate, c.nChannels, c.nFrames),
                  agctest::RunBlocks(fresh.p, loud, c.nRate, c.nChannels, c.nFrames));
        // Switching on what is already on changes nothing.
        used->Enable(true);
        fresh->Enable(true);
        EXPECT_EQ(agctest::RunBlocks(used.p, loud, c.nRate, c.nChannels, c.nFrames),
                  agctest::RunBlocks(fresh.p, loud, c.nRate, c.nChannels, c.nFrames));
    }
}
