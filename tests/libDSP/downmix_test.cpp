// Mono/stereo conversion.
#include <gtest/gtest.h>

#include <cstdint>

#include "comp/libDSP/downmix.h"

namespace {

// Checks the stereo/mono converter through its handle calls: byte sizes, sample values and error
// returns. A handle must be open before it converts or reports sizes, and opening it again sets
// the new direction.
TEST(Downmix, OpenAndSizes)
{
    downmix_t h{};
    EXPECT_EQ(downmix_open(&h, 1, 2), 0);
    EXPECT_EQ(h.nInBits, 16);
    // downmix_get_size goes from wanted output bytes to input bytes, to_dst_size the other way:
    // 1920 mono bytes make 3840 stereo bytes.
    EXPECT_EQ(downmix_get_size(&h, 3840), 1920);
    EXPECT_EQ(h.to_dst_size(1920), 3840);
    EXPECT_EQ(downmix_open(&h, 2, 1), 0);
    EXPECT_EQ(downmix_get_size(&h, 1920), 3840);
    EXPECT_EQ(h.to_dst_size(3840), 1920);
    for (int32_t nIn : {0, 1, 2, 3}) {
        for (int32_t nOut : {0, 1, 2, 3}) {
            if ((nIn == 1 && nOut == 2) || (nIn == 2 && nOut == 1)) continue;
            // The refused open must also close the handle, which was open before the loop.
            EXPECT_EQ(downmix_open(&h, nIn, nOut), -1) << nIn << " " << nOut;
            EXPECT_EQ(h.nInit, DOWNMIX_CLOSED);
        }
    }
}

TEST(Downmix, Process)
{
    downmix_t h{};
    ASSERT_EQ(downmix_open(&h, 2, 1), 0);
    // -3 and 2 average to -0.5 and must give 0, so rounding is toward zero. Two samples of 32767
    // sum to 65534, which needs more than 16 bits.
    const int16_t aStereo[] = {-3, 2, 32767, 32767, -32768, -32768, 5, -6};
    // The fifth element is a guard behind the four expected samples.
    int16_t aMono[5] = {0, 0, 0, 0, 0x5555};
    EXPECT_EQ(downmix_process(&h, aStereo, aMono, sizeof(aStereo)), 8);
    EXPECT_EQ(aMono[0], 0);
    EXPECT_EQ(aMono[1], 32767);
    EXPECT_EQ(aMono[2], -32768);
    EXPECT_EQ(aMono[3], 0);
    EXPECT_EQ(aMono[4], 0x5555);
    EXPECT_EQ(downmix_process(&h, aStereo, aMono, 3), 0);  // no whole frame
    EXPECT_EQ(downmix_process(&h, nullptr, aMono, 8), 0);

    ASSERT_EQ(downmix_open(&h, 1, 2), 0);
    const int16_t aIn[] = {7, -32768, 32767};
    int16_t aOut[7] = {0, 0, 0, 0, 0, 0, 0x5555};
    EXPECT_EQ(downmix_process(&h, aIn, aOut, sizeof(aIn)), 12);
    const int16_t aExpected[] = {7, 7, -32768, -32768, 32767, 32767, 0x5555};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(aOut[i], aExpected[i]) << i;

    EXPECT_EQ(downmix_close(&h), 0);
    EXPECT_EQ(downmix_process(&h, aIn, aOut, sizeof(aIn)), -1);
    EXPECT_EQ(downmix_close(&h), -1);
    EXPECT_EQ(downmix_get_size(&h, 10), -1);
    EXPECT_EQ(downmix_process(nullptr, aIn, aOut, sizeof(aIn)), -1);
}

}  // namespace
