// CAnlgAgc: the analog gain control's microphone level, its suggestions and the far-end input.
#include <gtest/gtest.h>

#include <vector>

#include "tests/audiodsp/agc_test_util.h"
#include "tests/audiodsp/dsp_test_util.h"

using namespace audiodsp;

namespace {

// Runs 16000 Hz mono blocks as a host would: after each block it sets the suggested level. Returns the lowest and
// highest level set.
std::pair<int, int> RunHostLoop(IAnlgAgc* pAgc, std::vector<int16_t> signal)
{
    // The range starts from the level the host set beforehand, so a signal that moves nothing
    // returns that level twice. Blocks are 320 samples, or 20 ms, and a shorter tail is not
    // processed.
    int nLow = pAgc->GetMicLevel();
    int nHigh = nLow;
    for (size_t n = 0; n + 320 <= signal.size(); n += 320) {
        EXPECT_EQ(0, pAgc->ProcessInPlace(&signal[n], 16000, 1, 320));
        // Feeding the suggestion back closes the loop: the next block starts from the level just
        // suggested.
        pAgc->SetMicLevel(pAgc->GetSuggestedMicLevel());
        nLow = std::min(nLow, pAgc->GetMicLevel());
        nHigh = std::max(nHigh, pAgc->GetMicLevel());
    }
    return {nLow, nHigh};
}

}  // namespace

TEST(AgcAnlgObject, StartState)
{
    auto agc = dsptest::Make<IAnlgAgc>(DSP_ANLG_AGC);
    EXPECT_EQ(32767, agc->GetSuggestedMicLevel());
    EXPECT_EQ(0, agc->GetMicLevel());
    EXPECT_FALSE(agc->GetSaturation());
    EXPECT_EQ(4, agc->GetTargetLevel());
}

TEST(AgcAnlgObject, MicLevelIsClampedToItsRange)
{
    auto agc = dsptest::Make<IAnlgAgc>(DSP_ANLG_AGC);
    const struct {
        int nSet, nStored;
    } kCases[] = {{70000, 65535}, {65535, 65535}, {-5, 0}, {1234, 1234}};
    for (const auto& c : kCases) {
        agc->SetMicLevel(c.nSet);
        EXPECT_EQ(c.nStored, agc->GetMicLevel()) << c.nSet;
    }
}

TEST(AgcAnlgObject, FarEndIsRefusedByTheCores)
{
    auto agc = dsptest::Make<IAnlgAgc>(DSP_ANLG_AGC);
    const auto in = agctest::Tone(16000, 640, -10.0, 300.0);
    // Block lengths are rate / 50 samples per channel: 48000 Hz mono takes 960 samples, and 8000
    // Hz stereo takes 160 for each channel, 320 together. The tone is cut or padded to fit, and a
    // refused call must leave it unchanged.
    for (const auto& f : {std::pair<int, int>{16000, 1}, {48000, 1}, {8000, 2}, {44100, 2}}) {
        std::vector<int16_t> buf(in);
        buf.resize(size_t(f.first) / 50 * f.second, 100);
        const auto before = buf;
        EXPECT_EQ(-1, agc->AddFarend(buf.data(), f.first, f.second, f.first / 50)) << f.first;
        EXPECT_EQ(before, buf) << f.first;
    }
    std::vector<int16_t> buf(in);
    EXPECT_EQ(-1, agc->AddFarend(buf.data(), 16000, 1, 100));
    EXPECT_EQ(-1, agc->AddFarend(nullptr, 16000, 1, 320));
    // Once disabled, the object answers 0 to a call of the same format that it refused while
    // enabled.
    agc->Enable(false);
    EXPECT_EQ(0, agc->AddFarend(buf.data(), 16000, 1, 320));
}

TEST(AgcAnlgObject, SuggestedLevelFollowsTheSignal)
{
    const struct {
        const char* pName;
        double dPeakDbfs;
        bool bEcho;
        bool bFalls, bRises, bSaturation;
    } kCases[] = {
        {"full scale", 0.0, false, true, false, true},
        {"loud", -15.0, false, true, false, false},
        {"quiet", -40.0, false, false, true, false},
        {"quiet with echo", -40.0, true, false, false, false},
    };
    for (const auto& c : kCases) {
        auto agc = dsptest::Make<IAnlgAgc>(DSP_ANLG_AGC);
        // The start lies well inside the range, so that the level has space to move both ways.
        agc->SetMicLevel(30000);
        agc->SetEcho(c.bEcho);
        const auto [nLow, nHigh] = RunHostLoop(agc.p, agctest::Tone(16000, 16000 * 20, c.dPeakDbfs, 300.0, 200));
        // A false entry is checked too: for the quiet tone with echo, the level must stay at
        // exactly 30000 through 20 seconds, or 1000 blocks. Saturation is read once, after the
        // last block.
        EXPECT_EQ(c.bFalls, nLow < 30000) << c.pName;
        EXPECT_EQ(c.bRises, nHigh > 30000) << c.pName;
        EXPECT_EQ(c.bSaturation, agc->GetSaturation()) << c.pName;
        EXPECT_GE(nLow, 0);
        EXPECT_LE(nHigh, 65535);
    }
}
