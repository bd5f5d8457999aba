// CAgcEx: CAgc for blocks of any length, behind a fixed delay of 3840 bytes.
#include <gtest/gtest.h>

#include <vector>

#include "tests/audiodsp/agc_test_util.h"
#include "tests/audiodsp/dsp_test_util.h"

using namespace audiodsp;

namespace {

// Compares the delayed object with plain DSP_AGC and checks that nothing stale leaves its buffers
// after a format change or a switch off and on. The delay is fixed in bytes, not in time: 1920
// interleaved samples last 20 ms in 48000 Hz stereo but 240 ms in 8000 Hz mono. Expected output is
// therefore that many zeros followed by what the plain object yields.
constexpr size_t kDelaySamples = 3840 / sizeof(int16_t);

}  // namespace

TEST(AgcExObject, EqualsAgcDelayedBy3840Bytes)
{
    // Lengths such as 1000 frames at 48000 Hz or 37 at 8000 Hz do not divide into 20 ms blocks, so
    // the object has to regroup samples across calls.
    const struct {
        int nRate, nChannels, nFrames;
    } kCases[] = {
        {48000, 2, 480},  // 1920-byte blocks
        {48000, 2, 960},
        {48000, 1, 1000},
        {16000, 1, 100},
        {44100, 2, 147},
        {8000, 1, 37},
    };
    for (const auto& c : kCases) {
        const auto mono = agctest::Tone(c.nRate, c.nRate * 3, -25.0, 350.0, 120);
        const auto in = agctest::Interleave(std::vector<std::vector<int16_t>>(c.nChannels, mono));

        auto ex = dsptest::Make<IAgc>(DSP_AGC_EX);
        auto agc = dsptest::Make<IAgc>(DSP_AGC);
        const auto outEx = agctest::RunBlocks(ex.p, in, c.nRate, c.nChannels, c.nFrames);
        // The reference runs in 20 ms blocks whatever the case's block length; 3 s make 150 whole
        // blocks at each rate listed, so no tail is left over.
        const auto outAgc = agctest::RunBlocks(agc.p, in, c.nRate, c.nChannels, c.nRate / 50);

        // Guards the unsigned subtraction below, which would wrap to a huge count if the output
        // were shorter than the delay.
        ASSERT_GT(outEx.size(), kDelaySamples);
        std::vector<int16_t> expected(kDelaySamples, 0);
        expected.insert(expected.end(), outAgc.begin(), outAgc.begin() + (outEx.size() - kDelaySamples));
        EXPECT_EQ(expected, outEx) << c.nRate << " Hz x" << c.nChannels << ", " << c.nFrames << " frames";
    }
}

TEST(AgcExObject, FormatChangeRestartsTheDelay)
{
    auto ex = dsptest::Make<IAgc>(DSP_AGC_EX);
    auto stereo = agctest::Tone(48000, 4800, -10.0, 300.0);
    // Fills up to 9600 samples, the 4800 stereo frames passed below. The content only has to be
    // non-zero and longer than the delay, so that old audio is still held when the format changes.
    stereo.resize(9600, 1000);
    ASSERT_EQ(0, ex->ProcessInPlace(stereo.data(), 48000, 2, 4800));
    auto mono = agctest::Tone(16000, 3200, -10.0, 300.0);
    ASSERT_EQ(0, ex->ProcessInPlace(mono.data(), 16000, 1, 3200));
    EXPECT_EQ(std::vector<int16_t>(kDelaySamples, 0), std::vector<int16_t>(mono.begin(), mono.begin() + kDelaySamples));
    // The remaining 1280 samples must carry signal; otherwise an object that only ever gave zeros
    // would pass the check above.
    EXPECT_NE(std::vector<int16_t>(3200 - kDelaySamples, 0), std::vector<int16_t>(mono.begin() + kDelaySamples, mono.end()));
}

TEST(AgcExObject, RefusesBadCallsBeforeCopying)
{
    auto ex = dsptest::Make<IAgc>(DSP_AGC_EX);
    agctest::ExpectRefusedWithoutWriting(ex.p, agctest::CommonBadCalls(16000, 100));
    EXPECT_EQ(-1, ex->ProcessInPlace(nullptr, 16000, 1, 100));

    const std::vector<int16_t> src(100, 1000);
    // 7 occurs neither in the source nor in silence, so any write to the output shows.
    std::vector<int16_t> dst(2000, 7);
    int nCount = 100;
    ex->Enable(false);
    // Switched off, Process reports success yet leaves the separate output buffer as it was; the
    // source is not copied across.
    EXPECT_EQ(0, ex->Process(src.data(), 16000, 1, 100, dst.data(), &nCount));
    EXPECT_EQ(std::vector<int16_t>(2000, 7), dst);
}

// Switched off, the object passes blocks through untouched; switched back on it starts afresh, so audio held in its
// rings from before never comes out: a tone, a pause while off, then silence while on gives silence.
TEST(AgcExObject, ReEnableDropsAudioFromBeforeTheSwitch)
{
    constexpr int kRate = 48000, kChannels = 2, kFrames = 480;  // 10 ms blocks
    auto ex = dsptest::Make<IAgc>(DSP_AGC_EX);
    const auto mono = agctest::Tone(kRate, kRate, -6.0, 440.0);
    const auto tone = agctest::Interleave({mono, mono});
    const auto toneOut = agctest::RunBlocks(ex.p, tone, kRate, kChannels, kFrames);
    // Makes sure the tone really went through; without it the silence checks below would prove
    // nothing about held audio.
    ASSERT_GT(agctest::RmsDbfs(toneOut.data(), toneOut.size()), -30.0);

    ex->Enable(false);
    const std::vector<int16_t> silence(size_t(kRate) * kChannels, 0);
    EXPECT_EQ(silence, agctest::RunBlocks(ex.p, silence, kRate, kChannels, kFrames));
    ex->Enable(true);
    // Stale audio would show in the first 1920 samples, which are the first two blocks of 480
    // stereo frames.
    EXPECT_EQ(silence, agctest::RunBlocks(ex.p, silence, kRate, kChannels, kFrames));
}
