// The Windows capture base's controls on versions 5, 6 and 10: which branch each takes, the mixer walk of the
// volume, the mute state, the microphone boost on both branches, the device test and the selection bookkeeping.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "tests/devices/win/win_fixture.h"
#include "tests/devices/win/win_test_cap.h"

namespace devtest {
namespace {

constexpr DWORD kMic = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
constexpr DWORD kLine = MIXERLINE_COMPONENTTYPE_SRC_LINE;
constexpr DWORD kAnalog = MIXERLINE_COMPONENTTYPE_SRC_ANALOG;

// Counts the calls of an operation without failing it.
void CountCalls(const char* pszOp) { vsound::InjectFailure(pszOp, {UINT64_MAX, 1, 0}); }

class WinInCapTest : public WinDeviceTest {
protected:
    // A device on the default card of the version, listing the default card's capture endpoints.
    std::unique_ptr<CWinTestCap> MakeCap()
    {
        auto p = std::make_unique<CWinTestCap>();
        if (platform::GetOsMajorVersion() != 5) p->SetDeviceNames({u"Microphone", u"Line In", u"Stereo Mix"});
        return p;
    }
};

TEST_F(WinInCapTest, MajorVersionIsReadWhenTheDeviceIsMade)
{
    UseVersion(5);
    auto p = MakeCap();
    platform::SetOsMajorVersion(6);
    EXPECT_EQ(p->MajorVersion(), 5u);
    EXPECT_EQ(p->HasCoreAudio(), 0);
    EXPECT_FALSE(p->UsesCoreAudio());
    for (DWORD v : {6u, 10u}) {
        platform::SetOsMajorVersion(v);
        CWinTestCap cap;
        EXPECT_EQ(cap.HasCoreAudio(), 1);
        EXPECT_EQ(cap.UsesCoreAudio(), v == 6);
    }
}

// Each branch-dependent control fails exactly when the branch its version takes fails: Core Audio only on 6, the
// mixer on 5 and 10.
TEST_F(WinInCapTest, EachControlTakesTheBranchOfItsVersion)
{
    // The model's answers on versions 5, 6 and 10: the older card's wave-in line has a multiplexer (so no mute
    // state); on 10 the microphone's mixer has the microphone only (no stereo mix).
    struct Op {
        const char* pszName;
        std::function<int32_t(CWinTestCap&)> fn;
        int32_t nOn5, nOn6, nOn10;
    };
    const Op kOps[] = {
        {"GetMuteState", [](CWinTestCap& c) { uint8_t b; return c.GetMuteState(&b); }, -1, 0, 0},
        {"GetDevMicBoost", [](CWinTestCap& c) { bool b; return c.GetDevMicBoost(&b); }, 0, 0, 0},
        {"SetDevMicBoost", [](CWinTestCap& c) { return c.SetDevMicBoost(true); }, 0, 0, 0},
        {"GetDevVolume", [](CWinTestCap& c) { uint32_t n; return c.GetDevVolume(&n); }, 0, 0, 0},
        {"SetDevVolume", [](CWinTestCap& c) { return c.SetDevVolume(30000); }, 0, 0, 0},
        {"SelectMicSource", [](CWinTestCap& c) { return c.SelectMicSource(); }, 0, 0, 0},
        {"SelectStereoMixSource", [](CWinTestCap& c) { return c.SelectStereoMixSource(); }, 0, 0, -1},
        {"CheckBgMusicDevice", [](CWinTestCap& c) { return c.CheckBgMusicDevice(); }, 0, 0, -1},
    };
    for (DWORD nVersion : {5u, 6u, 10u}) {
        for (const Op& op : kOps) {
            const std::string what = std::string(op.pszName) + " on " + std::to_string(nVersion);
            const int32_t nExpected = nVersion == 5 ? op.nOn5 : nVersion == 6 ? op.nOn6 : op.nOn10;
            const bool bCoreAudio = nVersion == 6;
            UseVersion(nVersion);
            auto cap = MakeCap();
            CountCalls("CoCreateInstance");
            CountCalls("mixerOpen");
            EXPECT_EQ(op.fn(*cap), nExpected) << what;
            EXPECT_EQ(vsound::CallCount("CoCreateInstance") > 0, bCoreAudio) << what;
            EXPECT_EQ(vsound::CallCount("mixerOpen") > 0, !bCoreAudio) << what;

            for (const char* pszFailing : {"CoCreateInstance", "mixerOpen"}) {
                UseVersion(nVersion);
                cap = MakeCap();
                const bool bCom = std::string(pszFailing) == "CoCreateInstance";
                vsound::InjectFailure(pszFailing,
                                      {1, 0, bCom ? static_cast<int32_t>(0x80004005u) : int32_t{MMSYSERR_NODRIVER}});
                const int32_t r = op.fn(*cap);
                if (bCom != bCoreAudio) {
                    EXPECT_EQ(r, nExpected) << what << " with " << pszFailing << " failing";
                } else if (nExpected == 0) {
                    EXPECT_NE(r, 0) << what << " with " << pszFailing << " failing";
                }
            }
        }
    }
}

TEST_F(WinInCapTest, VolumeFollowsTheModel)
{
    for (DWORD nVersion : {5u, 6u, 10u}) {
        UseVersion(nVersion);
        auto cap = MakeCap();
        ASSERT_TRUE(vsound::SetEndpointVolume(u"Microphone", 0.5f) || nVersion == 5);
        if (nVersion == 5) {
            vsound::SInputState s;
            ASSERT_TRUE(vsound::GetInputState(u"Microphone", &s));
        }
        ASSERT_EQ(cap->SetDevVolume(16384), 0) << nVersion;
        uint32_t nValue = 0;
        ASSERT_EQ(cap->GetDevVolume(&nValue), 0) << nVersion;
        EXPECT_NEAR(static_cast<double>(nValue), 16384, 3) << nVersion;
        vsound::SInputState s;
        ASSERT_TRUE(vsound::GetInputState(u"Microphone", &s));
        EXPECT_NEAR(s.fVolume, 0.25, 0.001) << nVersion;
    }
}

TEST_F(WinInCapTest, MixerVolumeWalksTheMicrophoneLines)
{
    UseVersion(10);
    // No volume on the wave-in line: every microphone line is used; a lone line input serves when there is none.
    UseCards({OlderCard({{u"Line In", kLine}, {u"Mic", kMic}}, false)});
    CWinTestCap cap;
    ASSERT_EQ(cap.SetDevVolume(6553), 0);
    vsound::SInputState mic, line;
    ASSERT_TRUE(vsound::GetInputState(u"Mic", &mic));
    ASSERT_TRUE(vsound::GetInputState(u"Line In", &line));
    EXPECT_NEAR(mic.fVolume, 0.1, 0.001);
    EXPECT_NEAR(line.fVolume, 1.0, 0.001);

    UseCards({OlderCard({{u"CD", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC}, {u"Line In", kLine}}, false)});
    CWinTestCap lineOnly;
    ASSERT_EQ(lineOnly.SetDevVolume(6553), 0);
    ASSERT_TRUE(vsound::GetInputState(u"Line In", &line));
    EXPECT_NEAR(line.fVolume, 0.1, 0.001);

    UseCards({OlderCard({{u"CD", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC}, {u"Aux", kAnalog}}, false)});
    CWinTestCap none;
    uint32_t nValue = 7;
    EXPECT_EQ(none.GetDevVolume(&nValue), -1);
    EXPECT_EQ(nValue, 0u);
    EXPECT_EQ(none.SetDevVolume(100), -1);
}

TEST_F(WinInCapTest, MuteStateOnEachBranch)
{
    struct Case {
        DWORD nVersion;
        bool bMux;
        int32_t nResult;
    };
    const Case kCases[] = {{6, false, 0}, {10, false, 0}, {5, true, -1}, {5, false, 0}};
    for (const Case& c : kCases) {
        UseVersion(c.nVersion);
        if (c.nVersion == 5) UseCards({OlderCard({{u"Microphone", kMic}, {u"Line In", kLine}}, c.bMux)});
        auto cap = MakeCap();
        vsound::SetInputMuted(u"Microphone", true);
        testkit::CDebugOutputCapture log;
        uint8_t bMuted = 7;
        EXPECT_EQ(cap->GetMuteState(&bMuted), c.nResult) << c.nVersion;
        if (c.nResult == 0) {
            EXPECT_EQ(bMuted, 1) << c.nVersion;
            vsound::SetInputMuted(u"Microphone", false);
            EXPECT_EQ(cap->GetMuteState(&bMuted), 0);
            EXPECT_EQ(bMuted, 0) << c.nVersion;
        } else {
            EXPECT_EQ(bMuted, 7);
            EXPECT_NE(log.Joined().find("[Error][CWinInCap]: GetMuteState failed, Mux Control!\n"), std::string::npos);
        }
    }
    // A mute that cannot be read is no state.
    UseVersion(10);
    auto cap = MakeCap();
    vsound::InjectFailure("mixerGetControlDetailsW", {1, 0, static_cast<int32_t>(MMSYSERR_ERROR)});
    uint8_t bMuted = 7;
    EXPECT_EQ(cap->GetMuteState(&bMuted), -1);
    EXPECT_EQ(bMuted, 7);
    vsound::ClearFailures();
    vsound::InjectFailure("mixerGetLineInfoW", {2, 1, static_cast<int32_t>(MMSYSERR_ERROR)});
    EXPECT_EQ(cap->GetMuteState(&bMuted), -1);
}

vsound::SCardDesc BoostCard(float fStep, bool bAgc)
{
    vsound::SCardDesc card = vsound::DefaultCard(vsound::ELayout::Newer);
    card.inputs.resize(1);
    card.inputs[0].bBoost = true;
    card.inputs[0].fBoostMinDb = 0;
    card.inputs[0].fBoostMaxDb = 30;
    card.inputs[0].fBoostStepDb = fStep;
    card.inputs[0].bAgc = bAgc;
    return card;
}

TEST_F(WinInCapTest, CoreAudioBoostWritesTheStepNearestTwentyDb)
{
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float fStep;
        bool bOn;
        float fLevel;
    };
    const Case kCases[] = {{10, true, 20}, {12, true, 24}, {10, false, 0}, {0, true, 20},
                           {-5, true, 20}, {kNaN, true, 20}, {7, true, 21}, {40, true, 30}};
    for (const Case& c : kCases) {
        UseVersion(6);
        UseCards({BoostCard(c.fStep, false)});
        CWinTestCap cap;
        ASSERT_EQ(cap.SetDevMicBoost(c.bOn), 0) << c.fStep;
        vsound::SInputState s;
        ASSERT_TRUE(vsound::GetInputState(u"Microphone", &s));
        EXPECT_FLOAT_EQ(s.fBoostDb, c.fLevel) << c.fStep;
        bool bOn = !c.bOn;
        ASSERT_EQ(cap.GetDevMicBoost(&bOn), 0);
        EXPECT_EQ(bOn, c.bOn) << c.fStep;
    }
}

TEST_F(WinInCapTest, CoreAudioBoostPrefersAnAutomaticGainPart)
{
    UseVersion(6);
    UseCards({BoostCard(10, true)});
    CWinTestCap cap;
    ASSERT_EQ(cap.SetDevMicBoost(true), 0);
    vsound::SInputState s;
    ASSERT_TRUE(vsound::GetInputState(u"Microphone", &s));
    EXPECT_TRUE(s.bAgcOn);
    EXPECT_FLOAT_EQ(s.fBoostDb, 0);
    bool bOn = false;
    EXPECT_EQ(cap.GetDevMicBoost(&bOn), 0);
    EXPECT_TRUE(bOn);
    ASSERT_EQ(cap.SetDevMicBoost(false), 0);
    ASSERT_TRUE(vsound::GetInputState(u"Microphone", &s));
    EXPECT_FALSE(s.bAgcOn);

    // Without a boost stage (one volume stage only) there is nothing to switch.
    vsound::SCardDesc plain = BoostCard(10, false);
    plain.inputs[0].bBoost = false;
    UseCards({plain});
    CWinTestCap none;
    EXPECT_EQ(none.SetDevMicBoost(true), -1);
    EXPECT_EQ(none.GetDevMicBoost(&bOn), -1);
    none.endpointName = u"No such endpoint";
    EXPECT_EQ(none.GetDevMicBoost(&bOn), -1);
}

TEST_F(WinInCapTest, MixerBoostSwitchesTheOnOffControl)
{
    for (DWORD nVersion : {5u, 10u}) {
        UseVersion(nVersion);
        auto cap = MakeCap();
        ASSERT_EQ(cap->SetDevMicBoost(true), 0) << nVersion;
        bool bOn = false;
        ASSERT_EQ(cap->GetDevMicBoost(&bOn), 0) << nVersion;
        EXPECT_TRUE(bOn);
        vsound::SInputState s;
        ASSERT_TRUE(vsound::GetInputState(u"Microphone", &s));
        EXPECT_GT(s.fBoostDb, 0) << nVersion;
        ASSERT_EQ(cap->SetDevMicBoost(false), 0);
        ASSERT_EQ(cap->GetDevMicBoost(&bOn), 0);
        EXPECT_FALSE(bOn);
    }
    // A microphone line without a boost control: nothing set.
    UseVersion(10);
    UseCards({OlderCard({{u"Mic", kMic}, {u"Line In", kLine}}, false)});
    CWinTestCap cap;
    bool bOn = true;
    EXPECT_EQ(cap.GetDevMicBoost(&bOn), -1);
    EXPECT_FALSE(bOn);
    EXPECT_EQ(cap.SetDevMicBoost(true), -1);
}

TEST_F(WinInCapTest, TestDeviceOpensAndReleasesAnIdleDevice)
{
    CWinTestCap cap;
    EXPECT_EQ(cap.TestDevice(), 1);
    cap.nInitResult = -1;
    EXPECT_EQ(cap.TestDevice(), 0);
    EXPECT_EQ(cap.nInits.load(), 2);
}

TEST_F(WinInCapTest, SelectionIsKeptByIdentifierAndFoundAgain)
{
    CWinTestCap cap;
    cap.SetDeviceNames({u"Microphone", u"Line In", u"Stereo Mix"});
    EXPECT_EQ(cap.ReFindSelection(), -1);
    cap.nSelectResult = 3;
    EXPECT_EQ(cap.SelDev(2), 3);
    EXPECT_EQ(cap.ReFindSelection(), -1);
    cap.nSelectResult = 0;
    ASSERT_EQ(cap.SelDev(2), 0);
    EXPECT_EQ(cap.ReFindSelection(), 2);
    cap.SetDeviceNames({u"Stereo Mix", u"Microphone", u"Line In"});
    EXPECT_EQ(cap.ReFindSelection(), 3);
    EXPECT_EQ(cap.ReFindSelection(), 3);
    cap.SetDeviceNames({u"Stereo Mix", u"Microphone"});
    EXPECT_EQ(cap.ReFindSelection(), 3); // gone: the index as it was
}

TEST_F(WinInCapTest, DefaultsOfTheCaptureBase)
{
    CWinTestCap cap;
    std::u16string id = u"x";
    EXPECT_EQ(cap.CWinInCap::GetEndpointId(&id), -1);
    EXPECT_TRUE(id.empty());
    std::vector<std::u16string> ids;
    EXPECT_EQ(cap.CWinInCap::ListEndpointIds(&ids), -1);
    EXPECT_EQ(cap.IsCaptureOn(), 0);
    EXPECT_EQ(cap.EnableCapture(true), 0);
    int32_t n = 0;
    EXPECT_EQ(cap.GetCommunicateID(&n), 0);
    EXPECT_EQ(cap.FindHookInfo(u"k"), 0);
    bool bEnabled = false;
    EXPECT_EQ(cap.IsLevelEnabled(&bEnabled), 0);
    EXPECT_TRUE(bEnabled);
}

} // namespace
} // namespace devtest
