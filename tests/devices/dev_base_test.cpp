// The device base: volume split into device share and software gain, the decibel mapping, and the level meter.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "devices/base/aud_dev_base.h"

namespace {

struct Ranges {
    uint32_t nUserMin, nUserMax, nUserClamp, nDevMin, nDevMax;
    bool bRatioFlag;
};
constexpr Ranges kRender{0, 65500, 655000, 0, 65500, true};
constexpr Ranges kCapture{0, 0xffff, 0xffff, 0, 0xffff, false};
constexpr Ranges kFlatDevice{0, 65500, 655000, 100, 100, true};

// A device whose decibel operations keep the value: GetVolumeDB reports what OnVolDB got last, unless the
// test fixes a reported value.
class CTestDev : public CAudDevBase {
public:
    explicit CTestDev(const Ranges& r) { SetRanges(r.nUserMin, r.nUserMax, r.nUserClamp, r.nDevMin, r.nDevMax, r.bRatioFlag); }
    int32_t GetDevCnt(int32_t*) override { return 0; }
    int32_t GetDevName(int32_t, char16_t*, int32_t, char16_t*, int32_t) override { return 0; }
    int32_t SelDev(int32_t) override { return 0; }
    int32_t GetSelDev(int32_t*) override { return 0; }
    int32_t GetMuteState(uint8_t*) override { return 0; }
    int32_t TestDevice() override { return 0; }
    uint8_t IsRunning() override { return 0; }
    int32_t OnVolDB(float fDB) override
    {
        dbCalls.push_back(fDB);
        gainsAtDB.push_back(GetGain());
        fStoredDB = fDB;
        return 0;
    }
    int32_t GetVolumeDB(float* pfDB) override
    {
        *pfDB = bFixedDB ? fFixedDB : fStoredDB;
        return 0;
    }
    void Block(std::vector<int16_t> samples) { UpdateLevel(samples.data(), static_cast<int32_t>(samples.size())); }
    void Silent() { DecayLevel(); }

    std::vector<float> dbCalls;
    std::vector<float> gainsAtDB; // the gain in place when each decibel value arrived
    float fStoredDB = 0.0f;
    bool bFixedDB = false;
    float fFixedDB = 0.0f;
};

struct VolumeCase {
    const char* pszName;
    Ranges ranges;
    uint32_t nSet;
    float fGain;         // after SetVolume
    float fDB;           // what OnVolDB received
    uint32_t nReadBack;  // GetVolume afterwards
};

const VolumeCase kVolumeCases[] = {
    {"render_full_scale", kRender, 65500, 1.0f, 0.0f, 65500},
    {"render_twice", kRender, 131000, 2.0f, 0.0f, 131000},
    {"render_clamp", kRender, 655000, 10.0f, 0.0f, 655000},
    {"render_above_clamp", kRender, 900000, 10.0f, 0.0f, 655000},
    {"render_zero", kRender, 0, 1.0f, -100.0f, 0},
    {"render_half", kRender, 32750, 1.0f, -6.0206f, 32750},
    {"capture_full", kCapture, 0xffff, 1.0f, 0.0f, 0xffff},
    {"capture_above_full", kCapture, 0x1ffff, 1.0f, 0.0f, 0xffff},
    {"flat_device_range", kFlatDevice, 30000, 1.0f, -100.0f, 0},
};

class VolumeTest : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(VolumeTest, SplitsIntoShareAndGainAndReadsBack)
{
    const VolumeCase& c = GetParam();
    CTestDev dev(c.ranges);
    EXPECT_EQ(dev.SetVolume(c.nSet), 0);
    EXPECT_FLOAT_EQ(dev.GetGain(), c.fGain);
    ASSERT_EQ(dev.dbCalls.size(), 1u);
    EXPECT_NEAR(dev.dbCalls[0], c.fDB, 1e-3);
    EXPECT_FLOAT_EQ(dev.gainsAtDB[0], c.fGain) << "the gain is set before the device volume";
    uint32_t nVolume = 12345;
    EXPECT_EQ(dev.GetVolume(&nVolume), 0);
    EXPECT_EQ(nVolume, c.nReadBack);
}

INSTANTIATE_TEST_SUITE_P(Cases, VolumeTest, ::testing::ValuesIn(kVolumeCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST(DevVolumeTest, DecibelsMapOntoTheDeviceRange)
{
    struct Case {
        float fReported;
        uint32_t nValue;
    };
    const Case kCases[] = {{0.0f, 65500}, {-100.0f, 0}, {-120.0f, 0}, {-6.0206f, 32750}, {-99.9f, 1}};
    for (const Case& c : kCases) {
        CTestDev dev(kRender);
        dev.bFixedDB = true;
        dev.fFixedDB = c.fReported;
        uint32_t nValue = 7;
        EXPECT_EQ(dev.GetDevVolume(&nValue), 0);
        EXPECT_EQ(nValue, c.nValue) << c.fReported;
    }
    // The base's own decibel read leaves 0 dB: full scale.
    struct CPlain : CTestDev {
        CPlain() : CTestDev(kRender) {}
        int32_t GetVolumeDB(float* p) override { return CAudDevBase::GetVolumeDB(p); }
    } plain;
    uint32_t nValue = 0;
    plain.GetDevVolume(&nValue);
    EXPECT_EQ(nValue, 65500u);
}

// A gain set above what the volume split gives (or a capture device's soft boost) still reads back as at most
// the user clamp.
TEST(DevVolumeTest, GetVolumeNeverReportsAboveTheUserClamp)
{
    struct Case {
        Ranges ranges;
        float fGain;
        uint32_t nVolume;
    };
    const Case kCases[] = {
        {kRender, 9.5f, 622250},  // below the clamp: gain × full scale
        {kRender, 10.0f, 655000}, // at the clamp
        {kRender, 20.0f, 655000},
        {kCapture, 2.0f, 0xffff},
    };
    for (const Case& c : kCases) {
        CTestDev dev(c.ranges);
        dev.SetGain(c.fGain);
        uint32_t nVolume = 0;
        EXPECT_EQ(dev.GetVolume(&nVolume), 0);
        EXPECT_EQ(nVolume, c.nVolume) << c.fGain;
    }
}

// A device range so fine that its lowest steps lie below -100 dB: those values go to the device at the floor.
TEST(DevVolumeTest, DeviceValuesBelowTheDecibelFloorAreSetAtTheFloor)
{
    constexpr Ranges kFine{0, 65500, 655000, 0, 10000000, true};
    struct Case {
        uint32_t nValue;
        float fDB;
    };
    const Case kCases[] = {{0, -100.0f}, {1, -100.0f}, {10, -100.0f}, {100, -100.0f}, {1000, -80.0f}};
    for (const Case& c : kCases) {
        CTestDev dev(kFine);
        EXPECT_EQ(dev.SetDevVolume(c.nValue), 0);
        ASSERT_EQ(dev.dbCalls.size(), 1u);
        EXPECT_NEAR(dev.dbCalls[0], c.fDB, 1e-3) << c.nValue;
    }
}

TEST(DevVolumeTest, NullOutputsAreRefused)
{
    CTestDev dev(kRender);
    EXPECT_EQ(dev.GetVolume(nullptr), static_cast<int32_t>(0x80000001u));
    EXPECT_EQ(dev.GetLevel(nullptr), static_cast<int32_t>(0x80000001u));
    EXPECT_EQ(dev.GetDevVolume(nullptr), static_cast<int32_t>(0x80000001u));
}

int32_t Read(CTestDev& dev)
{
    int32_t nLevel = -1;
    EXPECT_EQ(dev.GetLevel(&nLevel), 0);
    return nLevel;
}

TEST(LevelTest, FullScaleReads65535AndDecays)
{
    CTestDev dev(kCapture);
    dev.Block({-32768, 5});
    EXPECT_EQ(Read(dev), 65535);
    dev.Block({0});
    // 32768 × 0.97 as a float, scaled to 0..65535.
    EXPECT_EQ(Read(dev), static_cast<int32_t>(static_cast<double>(32768.0f * 0.97f) * 65535 / 32768));
    dev.Block({32767});
    EXPECT_EQ(Read(dev), 65533);
}

TEST(LevelTest, FifthStaleReadDropsToZeroUntilABlockArrives)
{
    CTestDev dev(kCapture);
    dev.Block({16384});
    EXPECT_EQ(Read(dev), 32767);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(Read(dev), 32767) << i;
    // Reads 1-4 after the one that saw the block are stale; the fifth stale read zeroes the level.
    EXPECT_EQ(Read(dev), 32767);
    EXPECT_EQ(Read(dev), 0);
    EXPECT_EQ(Read(dev), 0);
    dev.Block({16384});
    EXPECT_EQ(Read(dev), 32767);
    EXPECT_EQ(Read(dev), 32767);
}

TEST(LevelTest, DisabledReadsZeroAtOnce)
{
    CTestDev dev(kCapture);
    dev.Block({30000});
    EXPECT_EQ(dev.EnableLevel(0), 0);
    EXPECT_EQ(Read(dev), 0);
    dev.EnableLevel(1);
    EXPECT_GT(Read(dev), 0);
}

TEST(LevelTest, RatioFlagScalesReadingsByTheDeviceShare)
{
    CTestDev full(kRender);
    full.SetVolume(65500);
    full.Block({20000});
    CTestDev half(kRender);
    half.SetVolume(32750);
    half.Block({20000});
    EXPECT_EQ(Read(half), Read(full) / 2);
    // Without the flag (capture) the volume does not touch the meter.
    CTestDev cap(kCapture);
    cap.SetVolume(0x7fff);
    cap.Block({20000});
    EXPECT_EQ(Read(cap), static_cast<int32_t>(20000.0 * 65535 / 32768));
}

TEST(LevelTest, SilentFramesDecayWithoutAPeak)
{
    CTestDev dev(kRender);
    dev.Block({10000});
    dev.Silent();
    dev.Silent();
    EXPECT_EQ(Read(dev), static_cast<int32_t>(static_cast<double>(10000.0f * 0.97f * 0.97f) * 65535 / 32768));
}

} // namespace
