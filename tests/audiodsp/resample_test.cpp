#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/audiodsp/dsp_test_util.h"

namespace {

using audiodsp::DSP_RESAMPLE;
using audiodsp::IResample;

struct Mode {
    int nSrc;
    int nDst;
    int nMonoBlock; // smallest mono block
    int nMonoMax;
    double dDcGain; // product of gain and H(1) / up-factor over the stages, from the section coefficients
};
const Mode kModes[] = {
    {8000, 16000, 80, 800, 1.00071},    {16000, 8000, 160, 1600, 1.00071}, {16000, 44100, 160, 1600, 0.95095},
    {8000, 44100, 80, 800, 0.95162},    {44100, 8000, 441, 4410, 0.95095}, {44100, 16000, 441, 4410, 0.95095},
    {48000, 16000, 480, 4800, 1.00290}, {16000, 48000, 160, 1600, 1.00290}, {44100, 48000, 441, 4410, 0.98171},
    {48000, 44100, 480, 4800, 0.98171}, {8000, 48000, 80, 800, 1.00361},   {48000, 8000, 480, 4800, 1.00361},
};

int OutCount(const Mode& m, int nIn)
{
    return static_cast<int>(static_cast<int64_t>(nIn) * m.nDst / m.nSrc);
}

// A test signal with content across the band: two tones and a little deterministic noise.
std::vector<int16_t> Signal(int nLen, int nRate, int nSeed)
{
    std::vector<int16_t> v(nLen);
    uint32_t state = 12345u + nSeed;
    for (int i = 0; i < nLen; ++i) {
        state = state * 1664525u + 1013904223u;
        const double dNoise = static_cast<int>(state >> 20) - 2048;
        const double t = static_cast<double>(i) / nRate;
        v[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * (300 + 50 * nSeed) * t) +
                                    5000 * std::sin(2 * M_PI * 2100 * t) + dNoise);
    }
    return v;
}

// Runs consecutive blocks of nBlock samples through one converter and returns the joined output; bReset calls
// Reset before every block.
std::vector<int16_t> Convert(IResample* p, const Mode& m, const std::vector<int16_t>& in, int nBlock, int nChannels,
                             bool bReset = false)
{
    std::vector<int16_t> out;
    std::vector<int16_t> buf(OutCount(m, nBlock));
    for (size_t nPos = 0; nPos + nBlock <= in.size(); nPos += nBlock) {
        int nOut = static_cast<int>(buf.size());
        if (bReset) p->Reset();
        EXPECT_EQ(p->Process(in.data() + nPos, m.nSrc, buf.data(), m.nDst, nBlock, nChannels, &nOut), 0);
        EXPECT_EQ(nOut, static_cast<int>(buf.size()));
        out.insert(out.end(), buf.begin(), buf.end());
    }
    return out;
}

TEST(Resample, CountsAndRefusals)
{
    struct Case {
        int nSrc, nDst, nChannels, nSamples, nCapacity, nResult, nOut;
    };
    const Case cases[] = {
        {16000, 48000, 1, 320, 960, 0, 960},    {48000, 16000, 1, 960, 320, 0, 320},
        {44100, 16000, 1, 1764, 640, 0, 640},   {16000, 44100, 2, 640, 1764, 0, 1764},
        {8000, 16000, 1, 100, 1000, -2, 1000},  {8000, 16000, 1, 880, 2000, -2, 2000},
        {8000, 16000, 2, 80, 1000, -2, 1000},   {8000, 16000, 2, 160, 320, 0, 320},
        {16000, 48000, 1, 320, 959, -2, 959},   {8000, 8000, 1, 160, 1000, -2, 1000},
        {22050, 16000, 1, 441, 1000, -2, 1000}, {16000, 22050, 1, 160, 1000, -2, 1000},
        {16000, 48000, 3, 480, 2000, -2, 2000}, {16000, 48000, 0, 320, 2000, -2, 2000},
        {16000, 48000, 1, 0, 2000, -2, 2000},   {16000, 48000, 1, -160, 2000, -2, 2000},
        {16000, 8000, 1, 160, 80, 0, 80},       {16000, 8000, 1, 80, 80, -2, 80},
        {16000, 8000, 2, 160, 80, 0, 80},       {8000, 44100, 1, 80, 441, 0, 441},
        {44100, 8000, 1, 441, 80, 0, 80},       {44100, 8000, 1, 440, 80, -2, 80},
        {48000, 16000, 2, 9600, 3200, 0, 3200}, {48000, 16000, 2, 10560, 3520, -2, 3520},
        {48000, 44100, 1, 4800, 4410, 0, 4410}, {44100, 48000, 2, 8820, 9600, 0, 9600},
        {16000, 48000, 2, 3200, 9600, 0, 9600}, {16000, 48000, 1, 3200, 9600, -2, 9600},
        {8000, 48000, 1, 800, 4800, 0, 4800},   {48000, 8000, 1, 4800, 800, 0, 800},
        {16000, 44100, 2, 160, 441, -2, 441},   {16000, 44100, 2, 1920, 5292, -2, 5292},
    };
    for (const Case& c : cases) {
        auto p = dsptest::Make<IResample>(DSP_RESAMPLE);
        const int nIn = c.nSamples > 0 ? c.nSamples : 1;
        std::vector<int16_t> in(nIn, 100), out(c.nCapacity > 0 ? c.nCapacity : 1);
        int nOut = c.nCapacity;
        EXPECT_EQ(p->Process(in.data(), c.nSrc, out.data(), c.nDst, c.nSamples, c.nChannels, &nOut), c.nResult)
            << c.nSrc << "->" << c.nDst << " ch " << c.nChannels << " n " << c.nSamples;
        EXPECT_EQ(nOut, c.nOut) << c.nSrc << "->" << c.nDst << " n " << c.nSamples;
        EXPECT_EQ(p->GetResult(), c.nResult == 0);
    }
}

TEST(Resample, NullPointersCapacityAndDisabled)
{
    auto p = dsptest::Make<IResample>(DSP_RESAMPLE);
    std::vector<int16_t> in(320, 100), out(960, 7);
    EXPECT_EQ(p->Process(in.data(), 16000, out.data(), 48000, 320, 1, nullptr), -1);
    int nOut = 960;
    EXPECT_EQ(p->Process(nullptr, 16000, out.data(), 48000, 320, 1, &nOut), -1);
    EXPECT_EQ(p->Process(in.data(), 16000, nullptr, 48000, 320, 1, &nOut), -1);
    EXPECT_FALSE(p->GetResult());
    EXPECT_EQ(p->Process(in.data(), 16000, out.data(), 48000, 320, 1, &nOut), 0);
    EXPECT_TRUE(p->GetResult());
    nOut = 959; // the same format again: no rebuild, but the capacity is still checked
    EXPECT_EQ(p->Process(in.data(), 16000, out.data(), 48000, 320, 1, &nOut), -2);
    EXPECT_FALSE(p->GetResult());

    // The placeholders of the common processing forms do nothing.
    EXPECT_EQ(p->ProcessInPlace(out.data(), 16000, 1, 320), 0);

    p->Enable(false);
    std::vector<int16_t> untouched(960, 7);
    nOut = 5;
    EXPECT_EQ(p->Process(in.data(), 16000, untouched.data(), 48000, 320, 1, &nOut), 0);
    EXPECT_EQ(nOut, 5);
    EXPECT_EQ(untouched, std::vector<int16_t>(960, 7));
}

// A settled constant input comes out scaled by the mode's DC gain: a wrong coefficient, gain or zero count shows.
TEST(Resample, DcGainOfEveryMode)
{
    for (const Mode& m : kModes) {
        auto p = dsptest::Make<IResample>(DSP_RESAMPLE);
        const std::vector<int16_t> in(m.nMonoMax * 10, 10000);
        const std::vector<int16_t> out = Convert(p.p, m, in, m.nMonoMax, 1);
        const int nLast = OutCount(m, m.nMonoMax);
        double dSum = 0;
        for (size_t i = out.size() - nLast; i < out.size(); ++i) dSum += out[i];
        EXPECT_NEAR(dSum / nLast / 10000.0, m.dDcGain, 0.002) << m.nSrc << "->" << m.nDst;
    }
}

// Filter states and the carried frame sample run on from call to call: one call of 2n equals two calls of n, and
// Reset between them changes nothing.
TEST(Resample, SplitCallsMatchOneCall)
{
    for (const Mode& m : kModes) {
        const int n = m.nMonoBlock * 2;
        const std::vector<int16_t> in = Signal(2 * n, m.nSrc, 1);
        auto pOne = dsptest::Make<IResample>(DSP_RESAMPLE);
        auto pTwo = dsptest::Make<IResample>(DSP_RESAMPLE);
        auto pReset = dsptest::Make<IResample>(DSP_RESAMPLE);
        const std::vector<int16_t> one = Convert(pOne.p, m, in, 2 * n, 1);
        EXPECT_EQ(one, Convert(pTwo.p, m, in, n, 1)) << m.nSrc << "->" << m.nDst;
        EXPECT_EQ(one, Convert(pReset.p, m, in, n, 1, true)) << m.nSrc << "->" << m.nDst;
    }
}

TEST(Resample, StereoEqualsTwoMonoRuns)
{
    for (const Mode& m : kModes) {
        const int nFrames = m.nMonoBlock;
        const std::vector<int16_t> left = Signal(nFrames * 6, m.nSrc, 1), right = Signal(nFrames * 6, m.nSrc, 2);
        std::vector<int16_t> stereo;
        for (size_t i = 0; i < left.size(); ++i) {
            stereo.push_back(left[i]);
            stereo.push_back(right[i]);
        }
        auto pStereo = dsptest::Make<IResample>(DSP_RESAMPLE);
        auto pLeft = dsptest::Make<IResample>(DSP_RESAMPLE);
        auto pRight = dsptest::Make<IResample>(DSP_RESAMPLE);
        const std::vector<int16_t> out = Convert(pStereo.p, m, stereo, 2 * nFrames, 2);
        const std::vector<int16_t> outLeft = Convert(pLeft.p, m, left, nFrames, 1);
        const std::vector<int16_t> outRight = Convert(pRight.p, m, right, nFrames, 1);
        ASSERT_EQ(out.size(), 2 * outLeft.size()) << m.nSrc << "->" << m.nDst;
        std::vector<int16_t> joined;
        for (size_t i = 0; i < outLeft.size(); ++i) {
            joined.push_back(outLeft[i]);
            joined.push_back(outRight[i]);
        }
        EXPECT_EQ(out, joined) << m.nSrc << "->" << m.nDst;
    }
}

// Switched off and on again, a converter starts as a fresh one: its filters (and the sample that the 44100 Hz
// frames carry) hold nothing of the audio from before the switch.
TEST(Resample, SwitchingBackOnStartsLikeAFreshConverter)
{
    for (const Mode& m : kModes) {
        for (int nChannels : {1, 2}) {
            SCOPED_TRACE(std::to_string(m.nSrc) + "->" + std::to_string(m.nDst) + " ch " + std::to_string(nChannels));
            const int nBlock = m.nMonoBlock * 2;
            auto pUsed = dsptest::Make<IResample>(DSP_RESAMPLE);
            auto pFresh = dsptest::Make<IResample>(DSP_RESAMPLE);
            Convert(pUsed.p, m, Signal(nBlock * 4, m.nSrc, 1), nBlock, nChannels);
            pUsed->Enable(false);
            pUsed->Enable(true);
            const std::vector<int16_t> after = Signal(nBlock * 3, m.nSrc, 2);
            EXPECT_EQ(Convert(pUsed.p, m, after, nBlock, nChannels), Convert(pFresh.p, m, after, nBlock, nChannels));
        }
    }
}

// A full-scale constant clips at the rails and never wraps to the other sign.
TEST(Resample, FullScaleClipsWithoutWrapping)
{
    for (const Mode& m : kModes) {
        for (int16_t nLevel : {int16_t(32767), int16_t(-32768)}) {
            auto p = dsptest::Make<IResample>(DSP_RESAMPLE);
            const std::vector<int16_t> out = Convert(p.p, m, std::vector<int16_t>(m.nMonoMax * 6, nLevel),
                                                     m.nMonoMax, 1);
            const int nSign = nLevel > 0 ? 1 : -1;
            int nWrongSign = 0, nRail = 0;
            for (size_t i = out.size() / 2; i < out.size(); ++i) {
                if (out[i] * nSign < 28000) ++nWrongSign;
                if (out[i] == nLevel) ++nRail;
            }
            EXPECT_EQ(nWrongSign, 0) << m.nSrc << "->" << m.nDst << " level " << nLevel;
            // Modes that amplify DC reach the rail; 8000 -> 48000 does not, because its first stage clips the
            // peaks of its ripple and the mean it hands on stays below full scale.
            if (m.dDcGain > 1 && !(m.nSrc == 8000 && m.nDst == 48000)) {
                EXPECT_GT(nRail, 0) << m.nSrc << "->" << m.nDst << " level " << nLevel;
            }
        }
    }
}

} // namespace
