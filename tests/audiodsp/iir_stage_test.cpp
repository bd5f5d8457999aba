// The IIR rate-conversion stages shared by the resampler, the gain control and the detector's front end.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "audiodsp/base/iir_stage.h"

namespace {

using namespace audiodsp;
using F = EIirFraming;

// After a signal, digital silence brings every section state and the carried frame sample back to exactly 0
// within a block of falling under the flush limit, so that no state runs subnormal on the real-time threads.
TEST(IirStage, SilenceAfterSignalSettlesToZero)
{
    const struct Case {
        const char* pName;
        IirStage stage;
        int nBlock; // 20 ms of input
        int nRate;
    } kCases[] = {
        {"A up 2", {&kIirFilterA, 2, 1, 0.1194f, F::Plain, false}, 160, 8000},
        {"A down 2", {&kIirFilterA, 1, 2, 0.0597f, F::Plain, false}, 320, 16000},
        {"B up 3", {&kIirFilterB, 3, 1, 0.0072f, F::Plain, false}, 320, 16000},
        {"B down 3", {&kIirFilterB, 1, 3, 0.0024f, F::Plain, false}, 960, 48000},
        {"C 16k to 44k", {&kIirFilterC, 11, 4, 0.0121f, F::Carry441, false}, 320, 16000},
        {"C 44k to 16k", {&kIirFilterC, 4, 11, 0.0044f, F::Drop441, false}, 882, 44100},
        {"C 44k to 16k held", {&kIirFilterC, 4, 11, 0.0044f, F::Drop441, true}, 882, 44100},
        {"D 44k to 48k", {&kIirFilterD, 12, 11, 0.0132f, F::Drop441, false}, 882, 44100},
        {"D 48k to 44k", {&kIirFilterD, 11, 12, 0.0121f, F::Carry441, false}, 960, 48000},
    };
    for (const Case& c : kCases) {
        IirStageState state(*c.stage.pFilter);
        std::vector<int16_t> in(c.nBlock);
        std::vector<float> out(size_t(c.nBlock) * c.stage.nUp);
        int nPos = 0;
        for (int nBlock = 0; nBlock < 50; ++nBlock) { // 1 s of a full-band tone
            for (int16_t& x : in) {
                x = int16_t(20000 * std::sin(2 * M_PI * 1000.0 * nPos / c.nRate));
                ++nPos;
            }
            RunIirStage(c.stage, state, in.data(), 1, c.nBlock, out.data(), 1);
        }
        ASSERT_FALSE(state.cascade.IsAtRest()) << c.pName;
        std::fill(in.begin(), in.end(), int16_t(0));
        int nOut = 0;
        for (int nBlock = 0; nBlock < 100; ++nBlock) // 2 s of digital silence
            nOut = RunIirStage(c.stage, state, in.data(), 1, c.nBlock, out.data(), 1);
        EXPECT_TRUE(state.cascade.IsAtRest()) << c.pName;
        EXPECT_EQ(state.fCarry, 0.f) << c.pName;
        EXPECT_EQ(std::vector<float>(nOut, 0.f), std::vector<float>(out.begin(), out.begin() + nOut)) << c.pName;
    }
}

} // namespace
