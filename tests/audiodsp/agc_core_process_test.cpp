// Gain-control core: the digital step on real signals, the activity detector and the analog rules.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "audiodsp/agc/agc_core.h"
#include "audiodsp/agc/agc_tables.h"
#include "tests/audiodsp/agc_test_util.h"
#include "tests/common/testkit.h"

using namespace audiodsp;

namespace {

constexpr int kRate = AGC_RATE;

class AgcCoreRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, agc_init(&m_core, 0, 255, AGC_MODE_ADAPTIVE_DIGITAL));
        ASSERT_EQ(0, agc_set_config(&m_core, AgcConfig{4, 40, 1}));
    }

    // Runs whole blocks of the input through the core, feeding back the level as the engine's objects do.
    std::vector<int16_t> Run(const std::vector<int16_t>& in)
    {
        std::vector<int16_t> out(in.size());
        for (size_t n = 0; n + AGC_BLOCK_LEN <= in.size(); n += AGC_BLOCK_LEN) {
            bool bSat = false;
            EXPECT_EQ(0, agc_process(&m_core, &in[n], &out[n], m_nLevel, &m_nLevel, false, &bSat));
        }
        return out;
    }

    // Largest per-sample gain over samples loud enough to measure it.
    static double MaxGainDb(const std::vector<int16_t>& in, const std::vector<int16_t>& out)
    {
        double dMax = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            if (std::abs(in[i]) >= 64)
                dMax = std::max(dMax, double(out[i]) / in[i]);
        }
        return agctest::Db(dMax);
    }

    AgcCore m_core;
    int32_t m_nLevel = 0;
};

const double kCapDb = agctest::Db(AGC_MAX_APPLIED_GAIN / 65536.0);

}  // namespace

TEST_F(AgcCoreRun, RefusesBadCalls)
{
    int16_t anBlock[AGC_BLOCK_LEN] = {};
    int32_t nLevel = 0;
    bool bSat = false;
    EXPECT_EQ(-1, agc_process(&m_core, nullptr, anBlock, 0, &nLevel, false, &bSat));
    EXPECT_EQ(-1, agc_process(&m_core, anBlock, nullptr, 0, &nLevel, false, &bSat));
    EXPECT_EQ(-1, agc_process(&m_core, anBlock, anBlock, 0, nullptr, false, &bSat));
    EXPECT_EQ(-1, agc_process(&m_core, anBlock, anBlock, 0, &nLevel, false, nullptr));
    // A level outside 0 .. 255 fails the analog step of the digital mode.
    EXPECT_EQ(-1, agc_process(&m_core, anBlock, anBlock, 256, &nLevel, false, &bSat));
    EXPECT_EQ(-1, agc_process(&m_core, anBlock, anBlock, -1, &nLevel, false, &bSat));
    // Far-end analysis needs a core rate of 8000 to 32000 Hz, so at 48000 Hz it never runs.
    for (int nCount : {80, 160, 320, 480})
        EXPECT_EQ(-1, agc_add_farend(&m_core, anBlock, nCount));
    m_core.nSampleRate = 44100;
    EXPECT_EQ(-1, agc_process(&m_core, anBlock, anBlock, 0, &nLevel, false, &bSat));
}

TEST_F(AgcCoreRun, SilenceStaysSilent)
{
    const std::vector<int16_t> in(kRate * 2, 0);
    const auto out = Run(in);
    EXPECT_EQ(in, out);
}

TEST_F(AgcCoreRun, InPlaceEqualsCopying)
{
    AgcCore twin = m_core;
    auto in = agctest::Tone(kRate, kRate, -25.0, 300.0, 100);
    const auto out = Run(in);
    int32_t nLevel = 0;
    for (size_t n = 0; n + AGC_BLOCK_LEN <= in.size(); n += AGC_BLOCK_LEN) {
        bool bSat = false;
        ASSERT_EQ(0, agc_process(&twin, &in[n], &in[n], nLevel, &nLevel, false, &bSat));
    }
    EXPECT_EQ(out, in);
}

// Loud signals must be limited by gain, never by wrap-around: a wrapped sample changes sign.
TEST_F(AgcCoreRun, FullScaleSignalsNeverWrap)
{
    const struct {
        const char* pName;
        std::vector<int16_t> in;
    } kSignals[] = {
        {"square 1 kHz", agctest::Square(kRate * 2, 24)},
        {"square 50 Hz", agctest::Square(kRate * 2, 480)},
        {"noise", agctest::Noise(kRate * 2, 7)},
        {"square after silence", [] {
             auto v = agctest::Square(kRate * 2, 24);
             std::fill(v.begin(), v.begin() + kRate, 0);
             return v;
         }()},
    };
    for (const auto& s : kSignals) {
        SetUp();
        const auto out = Run(s.in);
        size_t nFlips = 0;
        for (size_t i = 0; i < s.in.size(); ++i)
            nFlips += (s.in[i] > 0 && out[i] < 0) || (s.in[i] < 0 && out[i] > 0);
        EXPECT_EQ(0u, nFlips) << s.pName;
        // Once settled, the limiter keeps the output about 4 dB below full scale.
        const size_t nLast = kRate / 2;
        EXPECT_NEAR(-4.0, agctest::PeakDbfs(&out[out.size() - nLast], nLast), 1.0) << s.pName;
    }
}

TEST_F(AgcCoreRun, QuietTonesConvergeWithinTheCap)
{
    const struct {
        double dInDbfs;
        double dOutDbfs;  // expected settled peak
    } kCases[] = {
        {-20.0, -4.0},            // reaches the target
        {-40.0, -40.0 + kCapDb},  // needs more than the cap allows
    };
    for (const auto& c : kCases) {
        SetUp();
        const auto in = agctest::Tone(kRate, kRate * 20, c.dInDbfs, 440.0, 200);
        const auto out = Run(in);
        const size_t nLast = kRate * 2;
        EXPECT_NEAR(c.dOutDbfs, agctest::PeakDbfs(&out[out.size() - nLast], nLast), 1.0) << c.dInDbfs;
        EXPECT_LE(MaxGainDb(in, out), kCapDb + 0.05) << c.dInDbfs;
        EXPECT_LE(m_core.stDigital.nGain, m_core.stDigital.anGainTable[AGC_GAIN_TABLE_SIZE - 1]);
    }
}

TEST_F(AgcCoreRun, QuietSpeechIsRaised)
{
    const auto wav = testkit::ReadWav(testkit::DataPath("speech_48000_mono.wav"));
    ASSERT_EQ(kRate, wav.nSampleRate);
    const double dScale = std::pow(10.0, (-40.0 - agctest::RmsDbfs(wav.samples.data(), wav.samples.size())) / 20.0);
    std::vector<int16_t> in;
    for (int nRepeat = 0; nRepeat < 6; ++nRepeat)
        for (int16_t x : wav.samples)
            in.push_back(int16_t(std::lround(x * dScale)));
    const auto out = Run(in);

    const size_t nLast = wav.samples.size();
    const double dGain = agctest::RmsDbfs(&out[out.size() - nLast], nLast) - agctest::RmsDbfs(&in[in.size() - nLast], nLast);
    EXPECT_GT(dGain, 15.0);
    EXPECT_LE(MaxGainDb(in, out), kCapDb + 0.05);
}

TEST(AgcActivityDetector, HalfBandDownSampler)
{
    const struct {
        double dHz;
        double dMinDb, dMaxDb;
    } kCases[] = {{500.0, -0.2, 0.2}, {6000.0, -0.5, 0.2}, {16000.0, -200.0, -40.0}, {21000.0, -200.0, -40.0}};
    for (const auto& c : kCases) {
        const int nIn = 4800;
        const auto in = agctest::Tone(48000, nIn, -6.0, c.dHz);
        std::vector<int16_t> out(nIn / 2);
        int32_t anState[8] = {};
        agc_downsample_by2(in.data(), nIn, out.data(), anState);
        const size_t nHalf = out.size() / 2;  // past the filter's start-up
        const double dDb = agctest::RmsDbfs(&out[nHalf], nHalf) - agctest::RmsDbfs(&in[nIn / 2], nIn / 2);
        EXPECT_GE(dDb, c.dMinDb) << c.dHz;
        EXPECT_LE(dDb, c.dMaxDb) << c.dHz;
    }
}

TEST(AgcActivityDetector, BurstAfterQuietLeansToSpeechSteadyLeansBack)
{
    AgcVad vad;
    agc_vad_init(&vad);
    const auto quiet = agctest::Tone(48000, 480, -60.0, 300.0);
    const auto loud = agctest::Tone(48000, 480, -10.0, 300.0);
    for (int i = 0; i < 300; ++i)
        agc_vad_process(&vad, quiet.data(), 480);
    EXPECT_LT(vad.nLogRatio, 256);
    int32_t nPeak = -2048;
    for (int i = 0; i < 20; ++i)
        nPeak = std::max(nPeak, agc_vad_process(&vad, loud.data(), 480));
    EXPECT_EQ(2048, nPeak);  // clamped
    EXPECT_GT(vad.nStdLongTerm, 4000);
    for (int i = 0; i < 2000; ++i)
        agc_vad_process(&vad, loud.data(), 480);
    EXPECT_LT(vad.nLogRatio, 256);
    EXPECT_EQ(AGC_VAD_MAX_COUNT, vad.nCounter);
}

// The digital step on its own, one 10 ms frame at a time, with gain tables of the test's own so that each rule's
// effect shows in the gain reached and the samples.
namespace {

AgcDigital DigitalPart(bool bFixed, int32_t nTableBase, int32_t nTableStep)
{
    AgcDigital dig;
    agc_digital_init(&dig, bFixed);
    for (int i = 0; i < AGC_GAIN_TABLE_SIZE; ++i) dig.anGainTable[i] = nTableBase + i * nTableStep;
    return dig;
}

}  // namespace

TEST(AgcDigitalStep, DigitalSilenceTakesTheGainOfTheQuietestLevel)
{
    // Fixed digital mode starts with empty envelopes, so silence is a level of 0, quieter than any table index
    // names; it gets the last entry, and stays silence.
    AgcDigital dig = DigitalPart(true, 40000, 1000);
    std::vector<int16_t> frame(AGC_FRAME_LEN, 0);
    agc_digital_process(&dig, frame.data(), true, false);
    EXPECT_EQ(dig.nGain, dig.anGainTable[AGC_GAIN_TABLE_SIZE - 1]);
    EXPECT_EQ(frame, std::vector<int16_t>(AGC_FRAME_LEN, 0));
}

TEST(AgcDigitalStep, TheLimiterLeavesFullScaleAloneAndTakesOnly0point1DbOffALouderPeak)
{
    // A flat table of unity gain: only the limiter can change the samples. A peak of exactly full scale times the
    // gain is within range; a peak of 32768 needs one step down of about 0.1 dB.
    struct Case {
        const char* pName;
        int16_t nLow, nHigh;
        double dMinPeak;  // smallest magnitude allowed on the second frame's loud samples
    };
    const Case cases[] = {
        {"peak 32767", -32767, 32767, 32767.0},
        {"peak 32768", -32768, 32767, 32767.0 * std::pow(10.0, -0.11 / 20)},
    };
    for (const Case& c : cases) {
        AgcDigital dig = DigitalPart(false, 65536, 0);
        std::vector<int16_t> in(AGC_FRAME_LEN);
        for (int i = 0; i < AGC_FRAME_LEN; ++i) in[i] = (i / 24) % 2 ? c.nHigh : c.nLow;
        std::vector<int16_t> out = in;
        agc_digital_process(&dig, out.data(), false, false);
        out = in;  // the second frame starts from the gain the first one reached
        agc_digital_process(&dig, out.data(), false, false);
        int nMin = 32768, nMax = 0;
        for (int16_t x : out) {
            nMin = std::min(nMin, std::abs(int(x)));
            nMax = std::max(nMax, std::abs(int(x)));
        }
        EXPECT_LE(nMax, 32767) << c.pName;
        EXPECT_GE(nMin, c.dMinPeak) << c.pName;
        if (c.nLow == -32767) {
            EXPECT_EQ(out, in) << c.pName;
        }
    }
}

TEST(AgcDigitalStep, AGateOfExactly0StillSmoothsTheGateMemory)
{
    // After a second of silence the detector's short-term spread is moderate, so that some level of the slow
    // envelope puts the gate exactly at 0. Swept over levels fine enough to meet every step of the gate's log
    // scale, with a gate memory of 801: a negative gate clears it, a gate of 0 leaves 7/8 of it (700), a gate of
    // 1 or more at least 701.
    AgcDigital base = DigitalPart(false, 65536, 0);
    for (int i = 0; i < 50; ++i) {
        std::vector<int16_t> silence(AGC_FRAME_LEN, 0);
        agc_digital_process(&base, silence.data(), false, false);
    }
    std::set<int32_t> gates;
    for (int64_t nSlow = 1024; nSlow < (int64_t(1) << 30); nSlow += std::max<int64_t>(1, nSlow >> 12)) {
        AgcDigital dig = base;
        dig.nCapSlow = int32_t(nSlow);
        dig.nGateMem = 801;
        std::vector<int16_t> silence(AGC_FRAME_LEN, 0);
        agc_digital_process(&dig, silence.data(), false, false);
        gates.insert(dig.nGateMem);
    }
    EXPECT_EQ(gates.count(0), 1u);
    EXPECT_EQ(gates.count(700), 1u);
    EXPECT_EQ(*gates.upper_bound(0), 700);
}

// The analog rules, run step by step on a core's analog half.
class AgcAnalogRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        agc_analog_init(&m_ana, 0, 65535, AGC_MODE_ADAPTIVE_ANALOG);
        agc_analog_set_targets(&m_ana, 40, false);
        m_ana.nSlowLpEnergy = m_ana.nTargetEnergy;
    }

    void SetFrame(int32_t nEnv, int32_t nEnergy)
    {
        std::fill(std::begin(m_ana.aanEnv[0]), std::end(m_ana.aanEnv[0]), nEnv);
        std::fill(std::begin(m_ana.aanEnergy[0]), std::end(m_ana.aanEnergy[0]), nEnergy);
    }

    int32_t Step(int32_t nIn, bool* pbWarn = nullptr)
    {
        int32_t nOut = -1;
        bool bWarn = false;
        EXPECT_EQ(0, agc_analog_process(&m_ana, AGC_MODE_ADAPTIVE_ANALOG, nIn, false, &nOut, &bWarn));
        if (pbWarn != nullptr)
            *pbWarn = bWarn;
        return nOut;
    }

    AgcAnalog m_ana;
};

TEST_F(AgcAnalogRules, LevelOutsideTheRangeIsRefused)
{
    int32_t nOut = 0;
    bool bWarn = false;
    EXPECT_EQ(-1, agc_analog_process(&m_ana, AGC_MODE_ADAPTIVE_ANALOG, 65536, false, &nOut, &bWarn));
    EXPECT_EQ(-1, agc_analog_process(&m_ana, AGC_MODE_ADAPTIVE_ANALOG, -1, false, &nOut, &bWarn));
}

TEST_F(AgcAnalogRules, SilenceRaisesALowLevelThenTheMuteGuardHoldsIt)
{
    SetFrame(0, 0);
    int32_t nLevel = 10000;
    for (int i = 1; i <= 50; ++i)
        ASSERT_EQ(10000, nLevel = Step(nLevel)) << i;
    nLevel = Step(nLevel);
    EXPECT_EQ((10000 * 1126) >> 10, nLevel);

    // Speech far below the target would raise the level, but not while the guard is up.
    SetFrame(1000, 1000);
    m_ana.stVadMic.nLogRatio = 2000;
    m_ana.stVadMic.nStdLongTerm = 5000;
    const int32_t nHeld = nLevel;
    for (int i = 1; i <= 799; ++i)
        ASSERT_LE(nLevel = Step(nLevel), nHeld) << i;
    int nSteps = 0;
    while (nLevel <= nHeld && nSteps < 2000) {
        nLevel = Step(nLevel);
        ++nSteps;
    }
    EXPECT_GT(nLevel, nHeld);
}

TEST_F(AgcAnalogRules, SustainedFullScaleLowersTheLevel)
{
    SetFrame(1 << 30, 1 << 28);
    bool bWarn = true;
    EXPECT_EQ(40000, Step(40000, &bWarn));
    EXPECT_EQ(40000, Step(40000, &bWarn));
    EXPECT_FALSE(bWarn);
    EXPECT_EQ((40000 * 29591) >> 15, Step(40000, &bWarn));  // the saturation sum passed 25000
    EXPECT_FALSE(bWarn);

    // Near the bottom the drop reports a saturation warning and stops at the minimum output.
    SetUp();
    SetFrame(1 << 30, 1 << 28);
    Step(3300);
    Step(3300);
    EXPECT_EQ(m_ana.nMinOutput, Step(3300, &bWarn));
    EXPECT_TRUE(bWarn);
}

TEST_F(AgcAnalogRules, LoudSpeechLowersQuietSpeechRaises)
{
    m_ana.stVadMic.nLogRatio = 2000;
    m_ana.stVadMic.nStdLongTerm = 5000;
    const struct {
        int32_t nEnergy;
        bool bRaise;
    } kCases[] = {{200000000, false}, {1000000, true}};
    for (const auto& c : kCases) {
        SetUp();
        m_ana.stVadMic.nLogRatio = 2000;
        m_ana.stVadMic.nStdLongTerm = 5000;
        SetFrame(c.nEnergy, c.nEnergy);
        int32_t nLevel = 30000;
        for (int i = 0; i < 2000; ++i)
            nLevel = Step(nLevel);
        if (c.bRaise)
            EXPECT_GT(nLevel, 30000);
        else
            EXPECT_LT(nLevel, 30000);
        EXPECT_GE(nLevel, m_ana.nMinOutput);
        EXPECT_LE(nLevel, m_ana.nMaxAnalog);
    }
}

TEST(AgcCoreAnalog, MicAnalysisQueuesFramesAndBoostsAboveTheRange)
{
    AgcCore core;
    ASSERT_EQ(0, agc_init(&core, 0, 65535, AGC_MODE_ADAPTIVE_ANALOG));
    std::vector<int16_t> block(AGC_BLOCK_LEN, 1000);
    EXPECT_EQ(-1, agc_add_mic(&core, block.data(), 100));
    EXPECT_EQ(-1, agc_add_mic(&core, nullptr, AGC_BLOCK_LEN));
    ASSERT_EQ(0, agc_add_mic(&core, block.data(), AGC_BLOCK_LEN));
    EXPECT_EQ(1, core.stAnalog.nQueued);
    EXPECT_EQ(1000 * 1000, core.stAnalog.aanEnv[0][0]);
    EXPECT_EQ(1000 * 1000, core.stAnalog.aanEnergy[0][4]);
    EXPECT_EQ(std::vector<int16_t>(AGC_BLOCK_LEN, 1000), block);  // within the device's range: no boost

    // A level in the boost range steps the digital boost up by one table entry per call.
    core.stAnalog.nMicLevel = core.stAnalog.nMaxLevel;
    for (int nCall = 1; nCall <= 3; ++nCall) {
        std::fill(block.begin(), block.end(), 1000);
        ASSERT_EQ(0, agc_add_mic(&core, block.data(), AGC_BLOCK_LEN));
        EXPECT_EQ(nCall, core.stAnalog.nGainIndex);
        EXPECT_EQ((1000 * AGC_ANALOG_GAIN_TABLE[nCall]) >> 12, block[0]);
    }
    EXPECT_EQ(2, core.stAnalog.nQueued);

    // Each 10 ms half consumes one queued frame; the count never goes below zero.
    int32_t nLevel = 0;
    bool bSat = false;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(0, agc_process(&core, block.data(), block.data(), 30000, &nLevel, false, &bSat));
    EXPECT_EQ(0, core.stAnalog.nQueued);
}
