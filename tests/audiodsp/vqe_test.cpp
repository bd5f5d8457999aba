/*
 * Feeds repeatable noise to the IVqe object made for DSP_VQE and checks return codes, sample
 * counts, the speech result and how much noise energy is left. Each test makes its own objects, so
 * nothing adapted in one carries over to another. The denoising tests run many blocks in order
 * through one object and measure only the late ones, because the effect builds up over time.
 */
#include <vector>

#include <gtest/gtest.h>

#include "tests/audiodsp/dsp_test_util.h"

namespace {

using audiodsp::DSP_VQE;
using audiodsp::IVqe;

// White noise of about nLevel rms, deterministic.
std::vector<int16_t> Noise(size_t nLen, int nLevel, uint32_t nSeed)
{
    std::vector<int16_t> v(nLen);
    for (int16_t& x : v) {
        nSeed = nSeed * 1664525u + 1013904223u;
        // The high 16 bits minus 32768 span -32768 to 32767. Multiplying comes first because
        // nLevel / 18918 alone would truncate to 0; at level 1000 the lowest sample is -32768 *
        // 1000 / 18918 = -1732. Levels above 18918 no longer fit int16_t.
        x = static_cast<int16_t>((static_cast<int>(nSeed >> 16) - 32768) * nLevel / 18918); // uniform: rms = range / sqrt(12)
    }
    return v;
}

double Energy(const int16_t* p, int nLen, int nStride)
{
    double d = 0;
    // nLen counts the samples visited, so with stride 2 it is the frames of one channel of an
    // interleaved pair. The sum is not divided by nLen, so only stretches of equal length compare.
    for (int i = 0; i < nLen; ++i) d += static_cast<double>(p[i * nStride]) * p[i * nStride];
    return d;
}

TEST(Vqe, ValidationOfBothForms)
{
    struct Case {
        bool bInPlace;
        int nRate, nChannels, nSamples, nCapacity, nResult;
    };
    const Case cases[] = {
        {false, 48000, 2, 1920, 1920, 0}, {false, 44100, 1, 882, 882, 0},  {false, 8000, 1, 2, 2, 0},
        {false, 16000, 2, 2, 4, 0},       {false, 16000, 3, 960, 960, -2}, {false, 16000, 0, 320, 320, -2},
        {false, 16000, 1, 0, 320, -2},    {false, 16000, 1, -2, 320, -2},  {false, 16000, 1, 320, 319, -2},
        {false, 22050, 1, 440, 440, -2},  {false, 16000, 1, 321, 321, -2}, {false, 32000, 1, 640, 640, 0},
        {true, 48000, 2, 1920, 0, 0},     {true, 16000, 1, 320, 0, 0},     {true, 8000, 2, 80, 0, 0},
        {true, 32000, 1, 640, 0, 0},      {true, 44100, 1, 882, 0, -2},    {true, 16000, 1, 150, 0, -2},
        {true, 16000, 3, 480, 0, -2},     {true, 16000, 1, 0, 0, -2},      {true, 12000, 1, 240, 0, -2},
    };
    for (const Case& c : cases) {
        auto p = dsptest::Make<IVqe>(DSP_VQE);
        // Counts of 0 and -2 still get a one-sample buffer, so the expected -2 comes from the
        // count and not from a null pointer, which gives -1.
        std::vector<int16_t> src = Noise(c.nSamples > 0 ? c.nSamples : 1, 1000, 1), dst(src.size());
        int nCount = c.nCapacity;
        const int nResult = c.bInPlace ? p->ProcessInPlace(src.data(), c.nRate, c.nChannels, c.nSamples)
                                       : p->Process(src.data(), c.nRate, c.nChannels, c.nSamples, dst.data(), &nCount);
        EXPECT_EQ(nResult, c.nResult) << (c.bInPlace ? "in place " : "copy ") << c.nRate << " Hz " << c.nChannels
                                      << " ch " << c.nSamples;
        if (!c.bInPlace) {
            // A successful copy sets the count to the samples written, 2 for the row with a
            // capacity of 4; a refused one leaves it alone.
            EXPECT_EQ(nCount, c.nResult == 0 ? c.nSamples : c.nCapacity);
        }
        // With its voice detection off the preprocessor reports speech for every block.
        EXPECT_EQ(p->GetResult(), c.nResult == 0);
    }
}

TEST(Vqe, NullPointersAndDisabled)
{
    auto p = dsptest::Make<IVqe>(DSP_VQE);
    std::vector<int16_t> src = Noise(320, 1000, 2), dst(320, 7);
    int nCount = 320;
    EXPECT_EQ(p->Process(nullptr, 16000, 1, 320, dst.data(), &nCount), -1);
    EXPECT_EQ(p->Process(src.data(), 16000, 1, 320, nullptr, &nCount), -1);
    EXPECT_EQ(p->Process(src.data(), 16000, 1, 320, dst.data(), nullptr), -1);
    EXPECT_EQ(p->ProcessInPlace(nullptr, 16000, 1, 320), -1);

    p->Enable(false);
    const std::vector<int16_t> original = src;
    // A capacity below the sample count gives -2 while enabled, so the 0 here shows that a
    // disabled object skips that check, and the 7s that it writes no output.
    nCount = 5;
    EXPECT_EQ(p->Process(src.data(), 16000, 1, 320, dst.data(), &nCount), 0);
    EXPECT_EQ(nCount, 5);
    EXPECT_EQ(dst, std::vector<int16_t>(320, 7));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(p->ProcessInPlace(src.data(), 16000, 1, 320), 0);
    EXPECT_EQ(src, original);
}

// The channels are denoised apart: noise on the left is lowered within about a second and silence on the right
// stays silent.
TEST(Vqe, StereoNoiseLeftSilenceRight)
{
    auto p = dsptest::Make<IVqe>(DSP_VQE);
    const int nFrames = 960; // 20 ms at 48000 Hz
    double dInLeft = 0, dOutLeft = 0;
    for (int b = 0; b < 75; ++b) {
        const std::vector<int16_t> noise = Noise(nFrames, 2000, 100 + b);
        std::vector<int16_t> block(2 * nFrames, 0);
        for (int i = 0; i < nFrames; ++i) block[2 * i] = noise[i];
        ASSERT_EQ(p->ProcessInPlace(block.data(), 48000, 2, 2 * nFrames), 0);
        EXPECT_TRUE(p->GetResult());
        for (int i = 0; i < nFrames; ++i) ASSERT_EQ(block[2 * i + 1], 0) << "block " << b << " frame " << i;
        // Blocks 0 to 49 are the first second, 50 * 20 ms, left for adapting; the energies cover
        // the remaining half second.
        if (b >= 50) {
            dInLeft += Energy(noise.data(), nFrames, 1);
            dOutLeft += Energy(block.data(), nFrames, 2);
        }
    }
    EXPECT_LT(dOutLeft, dInLeft / 4) << "noise energy lowered by less than 6 dB";
}

// A block of another length at the same format gets states of its own length: all of it is processed.
TEST(Vqe, BlockLengthChangeRebuildsTheStates)
{
    for (int nChannels : {1, 2}) {
        auto p = dsptest::Make<IVqe>(DSP_VQE);
        for (int b = 0; b < 100; ++b) {
            std::vector<int16_t> block = Noise(320 * nChannels, 2000, b);
            ASSERT_EQ(p->ProcessInPlace(block.data(), 16000, nChannels, 320 * nChannels), 0);
        }
        // New states adapt to the noise again, in a little over a second.
        for (int b = 0; b < 80; ++b) {
            const std::vector<int16_t> in = Noise(640 * nChannels, 2000, 500 + b);
            std::vector<int16_t> block = in;
            ASSERT_EQ(p->ProcessInPlace(block.data(), 16000, nChannels, 640 * nChannels), 0);
            if (b < 70) continue;
            // States still sized for 320 frames would leave the second half as it came in, an
            // energy ratio of 1, and miss the limit of 1/2.
            const int nHalf = 320 * nChannels;
            EXPECT_LT(Energy(block.data() + nHalf, nHalf, 1), Energy(in.data() + nHalf, nHalf, 1) / 2)
                << nChannels << " ch: the second half was not denoised";
        }
    }
}

} // namespace
