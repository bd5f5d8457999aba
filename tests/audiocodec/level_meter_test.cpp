// The level meter. Its threshold is fixed by the first frame of the process; the fixture forgets it before each
// test, so each test starts with no threshold whether it runs alone or after others in the same process.
#include <gtest/gtest.h>

#include <vector>

#include "audiocodec/level/level_meter.h"

namespace {

std::vector<int16_t> Constant(size_t n, int16_t nAmplitude) { return std::vector<int16_t>(n, nAmplitude); }

int Level(int nChannels, const std::vector<int16_t>& samples)
{
    int nLevel = -7;
    EXPECT_EQ(MeasureLevel(nChannels, samples.data(), &nLevel, static_cast<int>(samples.size())), 0);
    return nLevel;
}

class LevelMeterTest : public ::testing::Test {
protected:
    void SetUp() override { ResetLevelThresholdForTest(); }
};

} // namespace

// First frame 320 mono samples: threshold 320 × 160000 × 2^-30 ≈ 0.0477.
TEST_F(LevelMeterTest, MonoLevelsAbove320SampleThreshold)
{
    struct Case {
        int16_t nAmplitude;
        int nLevel;
    } cases[] = {{400, 0}, {100, 0}, {0, 0}, {1000, 64}, {-1000, 64}, {1500, 159}, {2100, 255}, {32767, 255}};
    for (const Case& c : cases) EXPECT_EQ(Level(1, Constant(320, c.nAmplitude)), c.nLevel) << c.nAmplitude;
}

TEST_F(LevelMeterTest, StereoIsMeasuredAsItsMix)
{
    std::vector<int16_t> stereo;
    for (int i = 0; i < 320; ++i) {
        stereo.push_back(1500);
        stereo.push_back(500); // mix (1500 + 500) / 2 = 1000
    }
    EXPECT_EQ(Level(2, stereo), 64);
    // The mix truncates toward zero: (-3 + 0) / 2 is -1, and an odd count drops its last value.
    std::vector<int16_t> odd = {-3, 0, 3, 0, 30000};
    int nLevel = 0;
    EXPECT_EQ(MeasureLevel(2, odd.data(), &nLevel, 5), 0);
    EXPECT_EQ(nLevel, 0);
}

TEST_F(LevelMeterTest, OtherChannelCountsLeaveTheLevel)
{
    auto samples = Constant(960, 1000);
    int nLevel = 42;
    EXPECT_EQ(MeasureLevel(3, samples.data(), &nLevel, 960), -2);
    EXPECT_EQ(MeasureLevel(0, samples.data(), &nLevel, 960), -2);
    EXPECT_EQ(MeasureLevel(1, nullptr, &nLevel, 960), -1);
    EXPECT_EQ(MeasureLevel(1, samples.data(), nullptr, 960), -1);
    EXPECT_EQ(nLevel, 42);
}

// A first frame of 960 samples fixes three times the 320-sample threshold (0.143) for the rest of the process: a
// 320-sample frame at amplitude 600 (energy 0.107, level 15 against its own threshold) is then below it.
TEST_F(LevelMeterTest, FirstFrameFixesTheThreshold)
{
    EXPECT_EQ(Level(1, Constant(960, 1000)), 192); // (0.894 − 0.143) × 256
    EXPECT_EQ(Level(1, Constant(320, 600)), 0);
    int nLevel = -1;
    LevelFromSamples(Constant(320, 1600).data(), &nLevel, 320);
    EXPECT_EQ(nLevel, 158); // (0.763 − 0.143) × 256
}

// Frames longer than the meter's 4096-pair mix of old are measured whole.
TEST_F(LevelMeterTest, LongStereoFramesAreMeasuredWhole)
{
    std::vector<int16_t> stereo(2 * 10000, 0);
    for (size_t i = 2 * 5000; i < stereo.size(); ++i) stereo[i] = 2000; // loud only past the first 4096 pairs
    int nLevel = -1;
    ASSERT_EQ(MeasureLevel(2, stereo.data(), &nLevel, static_cast<int>(stereo.size())), 0);
    int nMono = -1;
    std::vector<int16_t> mix(10000, 0);
    for (size_t i = 5000; i < mix.size(); ++i) mix[i] = 2000;
    LevelFromSamples(mix.data(), &nMono, 10000);
    EXPECT_EQ(nLevel, nMono);
    EXPECT_GT(nLevel, 0);
}

// A frame without a whole sample reads 0 and leaves the threshold to the first real frame: quiet noise at
// amplitude 400 then stays at level 0 (a threshold of 0 would read it as 12).
TEST_F(LevelMeterTest, EmptyFrameFixesNoThreshold)
{
    const int16_t anOne[1] = {30000};
    struct Case {
        int nChannels;
        int nCount;
    } cases[] = {{1, 0}, {2, 0}, {2, 1}};
    for (const Case& c : cases) {
        int nLevel = -1;
        EXPECT_EQ(MeasureLevel(c.nChannels, anOne, &nLevel, c.nCount), 0) << c.nChannels << "/" << c.nCount;
        EXPECT_EQ(nLevel, 0) << c.nChannels << "/" << c.nCount;
    }
    int nLevel = -1;
    LevelFromSamples(anOne, &nLevel, 0);
    EXPECT_EQ(nLevel, 0);
    EXPECT_EQ(Level(1, Constant(320, 400)), 0);
    EXPECT_EQ(Level(1, Constant(320, 1000)), 64);
}
