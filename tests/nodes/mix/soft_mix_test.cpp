// The soft mix against a 64-bit evaluation of its rule, and its fixed points.
#include <gtest/gtest.h>

#include <random>

#include "nodes/mix/soft_mix.h"

namespace {

// The rule in 64 bits, where no step can overflow. For 16384 and 16384 the product term is 8192,
// giving 32768 - 8192 = 24576. Two negatives add the term instead: -65536 + 32769 = -32767.
int64_t Reference(int64_t a, int64_t b)
{
    const int64_t nProduct = a * b / 32767;  // truncation toward zero, as in 32 bits
    return a < 0 && b < 0 ? a + b + nProduct : a + b - nProduct;
}

TEST(SoftMix, KnownPairs)
{
    struct Case {
        int16_t a, b, nExpected;
    };
    const Case aCases[] = {
        {32767, 32767, 32767}, {-32768, -32768, -32767}, {-32768, -1, -32768}, {-32768, 32767, 32767},
        {16384, 16384, 24576}, {-1, -1, -2},             {0, 1234, 1234},      {0, -32768, -32768},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(SoftMix16(c.a, c.b), c.nExpected) << c.a << " " << c.b;
        EXPECT_EQ(SoftMix16(c.b, c.a), c.nExpected) << c.b << " " << c.a;
    }
}

TEST(SoftMix, EverySampleAgainstTheRuleStaysInRangeAndSymmetric)
{
    // The fixed seed repeats the same two random partners on each run with the same standard
    // library.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> dist(-32768, 32767);
    const int16_t aOthers[] = {-32768, -1, 0, 1, 32767, static_cast<int16_t>(dist(rng)), static_cast<int16_t>(dist(rng))};
    // The counter is an int because an int16_t could never exceed 32767 and the loop would not
    // end.
    for (int a = -32768; a <= 32767; ++a) {
        for (int16_t b : aOthers) {
            const int64_t nRef = Reference(a, b);
            ASSERT_GE(nRef, -32768);
            ASSERT_LE(nRef, 32767);
            ASSERT_EQ(SoftMix16(static_cast<int16_t>(a), b), nRef) << a << " " << b;
            ASSERT_EQ(SoftMix16(b, static_cast<int16_t>(a)), nRef) << b << " " << a;
        }
    }
}

TEST(SoftMix, BlockFormMixesInPlace)
{
    int16_t aDst[4] = {0, 1000, -32768, 16384};
    const int16_t aSrc[4] = {5, 2000, -1, 16384};
    SoftMix16(aDst, aSrc, 4);
    EXPECT_EQ(aDst[0], 5);
    // 1000 * 2000 / 32767 is 61, so both sides should be 2939.
    EXPECT_EQ(aDst[1], SoftMix16(1000, 2000));
    EXPECT_EQ(aDst[2], -32768);
    EXPECT_EQ(aDst[3], 24576);
}

}  // namespace
