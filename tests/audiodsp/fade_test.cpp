#include <climits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "tests/audiodsp/dsp_test_util.h"

namespace {

using audiodsp::DSP_FADE;
using audiodsp::IFadeInout;

dsptest::DspPtr<IFadeInout> MakeFade(int nMs, int nType)
{
    auto p = dsptest::Make<IFadeInout>(DSP_FADE);
    p->SetFadeTime(nMs);
    p->SetFadeType(nType);
    return p;
}

// First sample of a fade-in block of a constant: 0 at the start of a fade, the constant far into it.
int16_t FirstOfBlock(IFadeInout* p, int nRate, int nChannels, int nFrames)
{
    std::vector<int16_t> buf(nFrames * nChannels, 10000);
    EXPECT_EQ(p->ProcessInPlace(buf.data(), nRate, nChannels, nFrames), 0);
    return buf[0];
}

TEST(Fade, FadeOutOver120msAt48kHzStereo)
{
    auto p = MakeFade(120, 1);
    std::vector<int16_t> block(960 * 2, 10000), out(960 * 2);
    const bool expectedInside[] = {true, true, true, true, true, false, false};
    int16_t nPrev = 10000;
    for (int b = 0; b < 7; ++b) {
        int nOut = 0;
        ASSERT_EQ(p->Process(block.data(), 48000, 2, 960, out.data(), &nOut), 0);
        EXPECT_EQ(nOut, 960);
        EXPECT_EQ(p->GetResult(), expectedInside[b]) << "block " << b;
        for (int i = 0; i < 960; ++i) {
            EXPECT_EQ(out[2 * i], out[2 * i + 1]);
            if (b < 6) {
                EXPECT_LE(out[2 * i], nPrev);
            }
            nPrev = out[2 * i];
        }
        if (b == 0) {
            EXPECT_EQ(out[0], 10000);
        } else if (b == 5) {
            EXPECT_EQ(out[2 * 959], 0); // the fade's last frame is silence
        } else if (b == 6) {
            EXPECT_EQ(out, block); // after the fade: copied unchanged
        }
    }
}

TEST(Fade, FadeInCurveAt44100Mono)
{
    auto p = MakeFade(10, -1); // 441 frames
    std::vector<int16_t> buf(441, 32767);
    ASSERT_EQ(p->ProcessInPlace(buf.data(), 44100, 1, 441), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[220], 16383); // half level, truncated
    EXPECT_GE(buf[440], 32766);
    EXPECT_FALSE(p->GetResult());
}

TEST(Fade, SetFadeTimeBounds)
{
    auto p = dsptest::Make<IFadeInout>(DSP_FADE);
    struct Case {
        int nMs;
        int nStored; // 0: out_of_range
    };
    const Case cases[] = {{-150, 150}, {0, 0}, {2001, 0}, {-2001, 0}, {INT_MIN, 0}, {2000, 2000}, {1, 1}};
    for (const Case& c : cases) {
        if (c.nStored == 0) {
            EXPECT_THROW(p->SetFadeTime(c.nMs), std::out_of_range) << c.nMs;
        } else {
            EXPECT_EQ(p->SetFadeTime(c.nMs), c.nStored);
            EXPECT_EQ(p->GetFadeTime(), c.nStored);
        }
    }
    EXPECT_EQ(p->GetFadeTime(), 1); // refused values leave the last one
}

// A fade restarts on a new fade time, a new format or Reset, and not when the same time is set again.
TEST(Fade, RestartsOnChangeOnly)
{
    auto p = MakeFade(120, -1);
    EXPECT_EQ(FirstOfBlock(p.p, 48000, 2, 960), 0);
    EXPECT_GT(FirstOfBlock(p.p, 48000, 2, 960), 0);
    p->SetFadeTime(120);
    EXPECT_GT(FirstOfBlock(p.p, 48000, 2, 960), 0);
    p->SetFadeTime(121);
    EXPECT_EQ(FirstOfBlock(p.p, 48000, 2, 960), 0);
    EXPECT_GT(FirstOfBlock(p.p, 48000, 2, 960), 0);
    p->Reset();
    EXPECT_EQ(FirstOfBlock(p.p, 48000, 2, 960), 0);
    EXPECT_GT(FirstOfBlock(p.p, 48000, 2, 960), 0);
    EXPECT_EQ(FirstOfBlock(p.p, 48000, 1, 960), 0); // channel change
    EXPECT_GT(FirstOfBlock(p.p, 48000, 1, 960), 0);
    EXPECT_EQ(FirstOfBlock(p.p, 16000, 1, 320), 0); // rate change
    p->SetFadeType(1); // the type alone does not restart
    EXPECT_LT(FirstOfBlock(p.p, 16000, 1, 320), 10000);
}

TEST(Fade, TypesAndRefusals)
{
    auto p = dsptest::Make<IFadeInout>(DSP_FADE);
    EXPECT_EQ(p->GetFadeType(), 0);
    EXPECT_THROW(p->SetFadeType(0), std::invalid_argument);
    EXPECT_THROW(p->SetFadeType(2), std::invalid_argument);
    EXPECT_EQ(p->SetFadeType(-1), -1);
    EXPECT_EQ(p->SetFadeType(1), 1);

    // Before a fade time is set nothing is faded.
    std::vector<int16_t> buf(96, 1000);
    EXPECT_EQ(p->ProcessInPlace(buf.data(), 48000, 2, 48), 0);
    EXPECT_EQ(buf, std::vector<int16_t>(96, 1000));
    EXPECT_FALSE(p->GetResult());

    p->SetFadeTime(20);
    EXPECT_THROW(p->ProcessInPlace(buf.data(), 48000, 3, 32), std::invalid_argument);
    EXPECT_THROW(p->ProcessInPlace(buf.data(), 0, 1, 48), std::invalid_argument);
    EXPECT_THROW(p->ProcessInPlace(buf.data(), -8000, 1, 48), std::invalid_argument);
    EXPECT_THROW(p->ProcessInPlace(nullptr, 48000, 1, 48), std::invalid_argument);
    int nOut = 0;
    EXPECT_THROW(p->Process(buf.data(), 48000, 1, 48, nullptr, &nOut), std::invalid_argument);
    EXPECT_THROW(p->Process(buf.data(), 48000, 1, 48, buf.data(), nullptr), std::invalid_argument);

    // A fade of one frame or less has no curve: nothing is faded.
    for (int nRate : {50, 10}) { // 20 ms: one frame, no frame
        auto pShort = MakeFade(20, -1);
        std::vector<int16_t> one(2, 1000);
        EXPECT_EQ(pShort->ProcessInPlace(one.data(), nRate, 1, 2), 0);
        EXPECT_EQ(one, std::vector<int16_t>(2, 1000)) << nRate;
        EXPECT_FALSE(pShort->GetResult());
    }
}

TEST(Fade, DisabledTouchesNothing)
{
    auto p = MakeFade(120, -1);
    p->Enable(false);
    std::vector<int16_t> src(960, 1000), dst(960, 7);
    int nOut = 3;
    EXPECT_EQ(p->Process(src.data(), 48000, 1, 960, dst.data(), &nOut), 0);
    EXPECT_EQ(nOut, 3);
    EXPECT_EQ(dst, std::vector<int16_t>(960, 7));
    EXPECT_EQ(p->Process(nullptr, 0, 3, 960, nullptr, nullptr), 0);
}

} // namespace
