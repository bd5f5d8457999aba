#include <gtest/gtest.h>

#include "comp/libKXEng/base/cpu_probe.h"

namespace {

TEST(CpuProbe, ReadsTheFeatureWordsOnce)
{
    EXPECT_EQ(ProbeCpu(), 0);
#if defined(__x86_64__)
    // Every x86-64 processor has SSE and SSE2.
    EXPECT_NE(GetCpuFeatureEdx() & kCpuEdxSse, 0u);
    EXPECT_NE(GetCpuFeatureEdx() & kCpuEdxSse2, 0u);
#endif
    const uint32_t nEdx = GetCpuFeatureEdx();
    EXPECT_EQ(ProbeCpu(), 0);
    EXPECT_EQ(GetCpuFeatureEdx(), nEdx);
}

TEST(CpuProbe, WithoutCpuidTheWordsStayZero)
{
    ResetCpuProbeForTest(true);
    EXPECT_EQ(ProbeCpu(), 0);
    EXPECT_EQ(GetCpuFeatureEdx(), 0u);
    EXPECT_EQ(GetCpuFeatureEcx(), 0u);
}

} // namespace
