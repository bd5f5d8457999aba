// Background music through the topology over scripted Windows capture devices: the capture device's own line
// with the graph stopped around the switch, the loopback and hook sources, the VAD switch while music plays and
// after it, the hook queries, the microphone boost, and the host's device-change sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "comp/libKXEng/topo/kx_topo.h"
#include "platform/vsound/vsound.h"
#include "platform/win/system.h"
#include "tests/common/fake_node.h"
#include "tests/common/testkit.h"
#include "tests/kxeng/topo/fake_factory.h"

namespace {

using testkit::CTestDevices;
using testkit::CTestWinCap;
using testkit::TestDeviceConfig;

// Answer expected for a null out pointer and for a capture device that is no CWinInCap, kept apart
// from the plain -1 of a missing or failing source. The cast is needed because the literal does
// not fit int32_t as a positive value.
constexpr int32_t kNull = static_cast<int32_t>(0x80000001);

TestDeviceConfig WinDevices(int32_t nExtraSources = 2)
{
    TestDeviceConfig config;
    config.bWinDevices = true;
    config.nExtraSources = nExtraSources;
    return config;
}

// Calls of a device from the given position on.
std::vector<std::string> CallsFrom(const CTestWinCap* pCap, size_t nFrom)
{
    const std::vector<std::string> calls = pCap->Calls();
    return std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(std::min(nFrom, calls.size())),
                                    calls.end());
}

// Builds an initialised but not started graph, so each test decides whether the switch meets a
// running one. The device accessors rely on creation order: capture device at 0, loopback at 1,
// hook at 2. at() throws when the configuration made fewer, so Hook() needs nExtraSources 2.
class TopoBackground : public ::testing::Test {
protected:
    explicit TopoBackground(int32_t nExtraSources = 2) : devices(WinDevices(nExtraSources))
    {
        pTopo = std::make_unique<CKXTopo>();
        EXPECT_EQ(pTopo->Init(), 0);
    }
    CTestWinCap* Capture() { return devices.WinCaps().at(0); }
    CTestWinCap* Loopback() { return devices.WinCaps().at(1); }
    CTestWinCap* Hook() { return devices.WinCaps().at(2); }
    CPrepVad* Vad()
    {
        for (CTopoNode* pNode : pTopo->GetNodes()) {
            if (auto* p = dynamic_cast<CPrepVad*>(pNode->GetParser())) return p;
        }
        return nullptr;
    }
    // Declared before pTopo: the scripted creators are registered before the topology asks for
    // devices, and the topology is destroyed while the factory still lives.
    CTestDevices devices;
    std::unique_ptr<CKXTopo> pTopo;
};

// With core audio reported, the switch must show Stop, the line selection, Init and Start in that
// order; without it only the selection is recorded and the graph runs on. The four cases share one
// graph, so it has to be running again after each, since the next one starts from that state.
TEST_F(TopoBackground, OwnLineStopsARunningGraphAroundTheSwitchOnlyWithCoreAudio)
{
    ASSERT_EQ(pTopo->Start(), 0);
    struct Case {
        int32_t nHasCoreAudio;
        bool bEnable;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {1, true, {"Stop", "SelectStereoMix", "Init", "Start"}},
        {1, false, {"Stop", "SelectMic", "Init", "Start"}},
        {0, true, {"SelectStereoMix"}},
        {0, false, {"SelectMic"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nHasCoreAudio) + (c.bEnable ? " on" : " off"));
        Capture()->nHasCoreAudio = c.nHasCoreAudio;
        const size_t nBefore = Capture()->Calls().size();
        EXPECT_EQ(pTopo->EnableBgMusic(c.bEnable), 0);
        EXPECT_EQ(CallsFrom(Capture(), nBefore), c.calls);
        EXPECT_TRUE(pTopo->IsRunning());
    }
    // A stopped graph is not started by the switch.
    ASSERT_EQ(pTopo->Stop(), 0);
    // The last case left this at 0. With 1, the absence of Stop, Init and Start can come only from
    // the graph being stopped.
    Capture()->nHasCoreAudio = 1;
    const size_t nBefore = Capture()->Calls().size();
    EXPECT_EQ(pTopo->EnableBgMusic(true), 0);
    EXPECT_EQ(CallsFrom(Capture(), nBefore), std::vector<std::string>{"SelectStereoMix"});
    EXPECT_FALSE(pTopo->IsRunning());
}

TEST_F(TopoBackground, OwnLineRestartThatFailsIsReported)
{
    auto pNode = std::make_unique<testkit::CFakeNode>("StartGate", 0, 0, PARSER_FLAG_SOURCE);
    ASSERT_NE(pTopo->AddNode(pNode.get()), nullptr);
    ASSERT_EQ(pTopo->Start(), 0);
    // Set after the first Start, so only the restart inside EnableBgMusic meets the failure.
    pNode->hookResults["StartParser"] = -7;
    EXPECT_NE(pTopo->EnableBgMusic(true), 0) << "the failed restart is not hidden";
    EXPECT_FALSE(pTopo->IsRunning());
    // The test owns the node and AddNode got only its raw pointer, while pTopo as a fixture member
    // would outlive it; the topology therefore goes first.
    pTopo.reset();
}

TEST_F(TopoBackground, OwnLineResultAndStateFollowTheCaptureDevice)
{
    // The failed switch still counts as the host's wish: it returns -1, yet in the last state
    // below, where the device answers -1, the fallback gives 1. The later EnableBgMusic(false)
    // turns that fallback to 0.
    Capture()->nSelectResult = -1;
    EXPECT_EQ(pTopo->EnableBgMusic(true), -1);
    Capture()->nSelectResult = 0;
    // The device's line state answers while it knows it; a device that cannot tell falls back to the switch.
    const std::pair<int32_t, int32_t> states[] = {{1, 1}, {0, 0}, {-1, 1}};
    for (const auto& [nLine, nExpect] : states) {
        Capture()->nStereoMixSelected = nLine;
        EXPECT_EQ(pTopo->GetBgMusicState(), nExpect) << nLine;
    }
    EXPECT_EQ(pTopo->EnableBgMusic(false), 0);
    Capture()->nStereoMixSelected = -1;
    EXPECT_EQ(pTopo->GetBgMusicState(), 0);
    Capture()->nCheckResult = -1;
    EXPECT_EQ(pTopo->CheckBgMusicDevice(), -1);
    Capture()->nCheckResult = 0;
    EXPECT_EQ(pTopo->CheckBgMusicDevice(), 0);
}

// Two switches are told apart here: pTopo->IsVadEnabled() is what the host asked for,
// Vad()->IsVadEnabled() is the gate itself. Music forces the gate off; a host request made
// meanwhile is remembered and takes effect once the music ends. Each log capture covers one call,
// so the line found in it belongs to that switch.
TEST_F(TopoBackground, VadIsOffWhileMusicPlaysAndComesBackAfter)
{
    ASSERT_NE(Vad(), nullptr);
    EXPECT_EQ(pTopo->EnableVad(true), 0);
    {
        testkit::CDebugOutputCapture log;
        EXPECT_EQ(pTopo->EnableBgMusic(true), 0);
        EXPECT_NE(log.Joined().find("[INFO] Prep -- VAD m_bVadOn [Off] Detected\n"), std::string::npos);
    }
    EXPECT_FALSE(Vad()->IsVadEnabled());
    EXPECT_EQ(pTopo->EnableVad(true), 0);
    EXPECT_FALSE(Vad()->IsVadEnabled()) << "the gate stays off while music plays";
    EXPECT_TRUE(pTopo->IsVadEnabled());
    {
        testkit::CDebugOutputCapture log;
        EXPECT_EQ(pTopo->EnableBgMusic(false), 0);
        EXPECT_NE(log.Joined().find("[INFO] Prep -- VAD m_bVadOn [On] Detected\n"), std::string::npos);
    }
    EXPECT_TRUE(Vad()->IsVadEnabled()) << "the host's switch is given back";
    // A host that switched the VAD off keeps it off after the music.
    EXPECT_EQ(pTopo->EnableVad(false), 0);
    EXPECT_EQ(pTopo->EnableBgMusic(true), 0);
    EXPECT_EQ(pTopo->EnableBgMusic(false), 0);
    EXPECT_FALSE(Vad()->IsVadEnabled());
}

TEST_F(TopoBackground, LoopbackSourceIsSwitchedAndIsNoHook)
{
    ASSERT_EQ(pTopo->Start(), 0);
    EXPECT_EQ(pTopo->UseExtraBgSource(true), 0);
    EXPECT_EQ(pTopo->EnableBgMusic(true), 0);
    EXPECT_TRUE(Loopback()->bCaptureOn.load());
    EXPECT_FALSE(Hook()->bCaptureOn.load());
    EXPECT_EQ(pTopo->GetBgMusicState(), 1);
    EXPECT_EQ(pTopo->IsHookSourceOn(), -1);
    // Starts at 5 so that an unchanged value shows the pointer was left alone on failure.
    int32_t nId = 5;
    EXPECT_EQ(pTopo->GetHookCommunicateID(&nId), -1) << "a loopback source has no communicate ID";
    EXPECT_EQ(nId, 5);
    const std::vector<std::string> calls = Capture()->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SelectStereoMix"), 0) << "the device's own line is left";

    EXPECT_EQ(pTopo->EnableBgMusic(false), 0);
    EXPECT_FALSE(Loopback()->bCaptureOn.load());
    // Switching the music off forgets the source choice: the next switch takes the device's own line.
    Capture()->nStereoMixSelected = 0;
    EXPECT_EQ(pTopo->GetBgMusicState(), 0);
    const size_t nBefore = Capture()->Calls().size();
    EXPECT_EQ(pTopo->EnableBgMusic(true), 0);
    EXPECT_FALSE(Loopback()->bCaptureOn.load());
    EXPECT_EQ(CallsFrom(Capture(), nBefore), (std::vector<std::string>{"Stop", "SelectStereoMix", "Init", "Start"}));
}

// A resampler that refuses to start does not cut the switch short: the source is switched, the voice-activity
// gate goes off beside the music, and the refusal is the result.
TEST_F(TopoBackground, RefusedResamplerStillFinishesTheSwitch)
{
    ASSERT_EQ(pTopo->EnableVad(true), 0);
    // Without an input type a resampler cannot start.
    for (CTopoNode* pNode : pTopo->GetNodes()) {
        if (auto* p = dynamic_cast<CResamplePrep*>(pNode->GetParser())) {
            ASSERT_EQ(p->SetInputType(0, nullptr), 0);
        }
    }
    EXPECT_EQ(pTopo->UseExtraBgSource(true), 0);
    testkit::CDebugOutputCapture log;
    EXPECT_EQ(pTopo->EnableBgMusic(true), -1);
    // Result and state part ways: the call returned -1, but the gate is off, the host's wish is
    // kept and the music counts as on. A caller cannot take the failure to mean that nothing
    // changed.
    EXPECT_TRUE(Loopback()->bCaptureOn.load());
    EXPECT_EQ(testkit::CountOf(log.Joined(), "[INFO] Prep -- VAD m_bVadOn [Off] Detected\n"), 1u);
    EXPECT_FALSE(Vad()->IsVadEnabled());
    EXPECT_TRUE(pTopo->IsVadEnabled());
    EXPECT_EQ(pTopo->GetBgMusicState(), 1);
}

// Music switched on while the graph does not run starts the source's own capture; a release or a rebuild ends it
// before the links go, and a started graph keeps it.
TEST_F(TopoBackground, ReleaseEndsAnExtraSourceCaptureStartedWhileStopped)
{
    EXPECT_EQ(pTopo->UseExtraBgSource(true), 0);
    EXPECT_EQ(pTopo->EnableBgMusic(true), 0);
    ASSERT_TRUE(Loopback()->bCaptureOn.load());
    ASSERT_EQ(pTopo->Start(), 0);
    EXPECT_TRUE(Loopback()->bCaptureOn.load()) << "the start keeps the music";
    ASSERT_EQ(pTopo->Stop(), 0);
    EXPECT_EQ(pTopo->Uninit(), 0);
    EXPECT_FALSE(Loopback()->bCaptureOn.load());

    // Loopback() still means the second device ever made, so these checks need the topology to go
    // on using that same object through Uninit and the next Init.
    ASSERT_EQ(pTopo->Init(), 0);
    EXPECT_EQ(pTopo->UseExtraBgSource(true), 0);
    EXPECT_EQ(pTopo->EnableBgMusic(true), 0);
    ASSERT_TRUE(Loopback()->bCaptureOn.load());
    EXPECT_EQ(pTopo->Init(), 0);
    EXPECT_FALSE(Loopback()->bCaptureOn.load()) << "a rebuild releases the graph first";
}

// QueryHookInfo goes to the hook source even before anything is chosen, while the communicate ID
// and the on-state need the hook to be the selected source and answer -1 until then.
TEST_F(TopoBackground, HookSourceQueries)
{
    ASSERT_EQ(pTopo->Start(), 0);
    int32_t nId = 0;
    EXPECT_EQ(pTopo->GetHookCommunicateID(&nId), -1) << "nothing selected yet";
    EXPECT_EQ(pTopo->IsHookSourceOn(), -1);
    EXPECT_EQ(pTopo->QueryHookInfo(nullptr), -1) << "the hook source's own answer";
    Hook()->nFindResult = 7;
    EXPECT_EQ(pTopo->QueryHookInfo(nullptr), 7);

    pTopo->UseExtraBgSource(true);
    pTopo->UseHookBgSource(true);
    EXPECT_EQ(pTopo->EnableBgMusic(true), 0);
    EXPECT_TRUE(Hook()->bCaptureOn.load());
    EXPECT_FALSE(Loopback()->bCaptureOn.load());
    EXPECT_EQ(pTopo->IsHookSourceOn(), 1);
    EXPECT_EQ(pTopo->GetBgMusicState(), 1);
    EXPECT_EQ(pTopo->GetHookCommunicateID(nullptr), kNull);
    EXPECT_EQ(pTopo->GetHookCommunicateID(&nId), -1) << "the source's -1 is passed on";
    Hook()->nCommunicateId = 4242;
    EXPECT_EQ(pTopo->GetHookCommunicateID(&nId), 0);
    EXPECT_EQ(nId, 4242);
    // Switched off behind the topology's back: the state must come from the source's
    // IsCaptureOn(), not from the remembered switch, which is still on.
    Hook()->bCaptureOn = false;
    EXPECT_EQ(pTopo->GetBgMusicState(), 0) << "the hook source's on-state";
    EXPECT_EQ(pTopo->EnableBgMusic(false), 0);
    EXPECT_FALSE(Hook()->bCaptureOn.load());
}

// Only the loopback is made beside the capture device, so WinCaps() has two entries and Hook()
// would throw.
class TopoBackgroundLoopbackOnly : public TopoBackground {
protected:
    TopoBackgroundLoopbackOnly() : TopoBackground(1) {}
};

// Choosing the hook does not fall back to the loopback: the call fails and the loopback stays off.
TEST_F(TopoBackgroundLoopbackOnly, HookChosenWithoutHookSourceFails)
{
    pTopo->UseExtraBgSource(true);
    pTopo->UseHookBgSource(true);
    EXPECT_EQ(pTopo->EnableBgMusic(true), -1);
    EXPECT_FALSE(Loopback()->bCaptureOn.load());
    EXPECT_EQ(pTopo->QueryHookInfo(nullptr), -1);
}

class TopoBackgroundNoSources : public TopoBackground {
protected:
    TopoBackgroundNoSources() : TopoBackground(0) {}
};

// A missing extra source is an error; asking for one does not quietly succeed through the device's
// own line, which would answer 0.
TEST_F(TopoBackgroundNoSources, ExtraSourceWithoutSourcesFails)
{
    pTopo->UseExtraBgSource(true);
    EXPECT_EQ(pTopo->EnableBgMusic(true), -1);
    EXPECT_EQ(pTopo->IsHookSourceOn(), -1);
    int32_t nId = 0;
    EXPECT_EQ(pTopo->GetHookCommunicateID(&nId), -1);
}

// The operating-system major version the engine sees, for one scope.
class COsVersionScope {
public:
    // The old version is read in the initialiser, before the body sets the new one, and the
    // destructor puts it back on every way out of the scope, a failed ASSERT included.
    explicit COsVersionScope(DWORD nMajor) : m_nBefore(platform::GetOsMajorVersion())
    {
        platform::SetOsMajorVersion(nMajor);
    }
    ~COsVersionScope() { platform::SetOsMajorVersion(m_nBefore); }

private:
    DWORD m_nBefore;
};

bool LevelOn(CWinInCap* pCap)
{
    bool bOn = false;
    EXPECT_EQ(pCap->IsLevelEnabled(&bOn), 0);
    return bOn;
}

// The microphone switch: the voice-activity output and the level meters follow it; the capture device stops
// capturing with it, except while music from its own line plays on a system below version 6.
TEST(TopoMicSwitch, DeviceStaysActiveOnlyForMusicFromItsOwnLineBelowVersion6)
{
    enum Music { kNone, kOwnLine, kLoopback };
    struct Case {
        const char* pszName;
        DWORD nOsMajor;
        Music eMusic;
        bool bEnable;
        const char* pszActive; // what the capture device is told
    };
    const Case cases[] = {
        {"own line, version 5: the music goes on", 5, kOwnLine, false, "Active"},
        {"own line, version 6", 6, kOwnLine, false, "Inactive"},
        {"own line, version 10", 10, kOwnLine, false, "Inactive"},
        {"no music, version 5", 5, kNone, false, "Inactive"},
        {"music from the loopback, version 5", 5, kLoopback, false, "Inactive"},
        {"microphone on, own line, version 5", 5, kOwnLine, true, "Active"},
        {"microphone on, no music, version 6", 6, kNone, true, "Active"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Only one CTestDevices may live at a time, so each case builds its own and drops it at
        // the end of the pass; topo, declared after it, is destroyed first.
        CTestDevices devices(WinDevices());
        CKXTopo topo;
        ASSERT_EQ(topo.Init(), 0);
        CTestWinCap* pCapture = devices.WinCaps().at(0);
        CTestWinCap* pLoopback = devices.WinCaps().at(1);
        EXPECT_EQ(topo.UseExtraBgSource(c.eMusic == kLoopback), 0);
        if (c.eMusic != kNone) {
            ASSERT_EQ(topo.EnableBgMusic(true), 0);
        }
        // The opposite switch first, so that every meter and the output switch must change.
        ASSERT_EQ(topo.EnableMic(!c.bEnable), 0);
        const size_t nBefore = pCapture->Calls().size();
        const bool bLoopbackLevel = LevelOn(pLoopback);
        testkit::CDebugOutputCapture log;
        {
            // Narrowed to the tested call, so that the opposite switch and the teardown run with
            // the version that was set before.
            COsVersionScope version(c.nOsMajor);
            EXPECT_EQ(topo.EnableMic(c.bEnable), 0);
        }
        EXPECT_EQ(CallsFrom(pCapture, nBefore), std::vector<std::string>{c.pszActive});
        EXPECT_EQ(topo.IsMicEnabled(), c.bEnable);
        EXPECT_EQ(LevelOn(pCapture), c.bEnable);
        // The extra sources' meters follow the switch only while the music comes from one of them.
        EXPECT_EQ(LevelOn(pLoopback), c.eMusic == kLoopback ? c.bEnable : bLoopbackLevel);
        const std::string strLine =
            std::string("[INFO] CPrepVad -- Client set VAD EnableOutput [") + (c.bEnable ? "true" : "false") + "] .\n";
        EXPECT_EQ(testkit::CountOf(log.Joined(), strLine), 1u) << log.Joined();
    }
}

TEST_F(TopoBackground, MicBoostReachesTheCaptureDevice)
{
    // Starts true so that the false read back must have been written by the call.
    bool bOn = true;
    EXPECT_EQ(pTopo->GetCapMicBoost(nullptr), kNull);
    EXPECT_EQ(pTopo->GetCapMicBoost(&bOn), 0);
    EXPECT_FALSE(bOn);
    EXPECT_EQ(pTopo->SetCapMicBoost(true), 0);
    EXPECT_EQ(pTopo->GetCapMicBoost(&bOn), 0);
    EXPECT_TRUE(bOn);
    Capture()->nBoostResult = -1;
    EXPECT_EQ(pTopo->SetCapMicBoost(false), -1);
}

// Capture devices without the Windows capture base have no recording lines, sources or boost.
TEST(TopoBackgroundOtherDevices, AnswerAsMissing)
{
    // The default config has bWinDevices false but still makes both sources, so they exist and are
    // merely of another type. Questions to the capture device then answer kNull, those to a source
    // -1.
    CTestDevices devices;
    CKXTopo topo;
    ASSERT_EQ(topo.Init(), 0);
    bool bOn = false;
    int32_t nId = 0;
    EXPECT_EQ(topo.EnableBgMusic(true), kNull);
    EXPECT_EQ(topo.GetBgMusicState(), kNull);
    EXPECT_EQ(topo.CheckBgMusicDevice(), kNull);
    EXPECT_EQ(topo.GetCapMicBoost(&bOn), kNull);
    EXPECT_EQ(topo.SetCapMicBoost(true), kNull);
    EXPECT_EQ(topo.IsHookSourceOn(), -1);
    EXPECT_EQ(topo.GetHookCommunicateID(&nId), -1);
    EXPECT_EQ(topo.QueryHookInfo(nullptr), -1);
}

// Records each sink call.
class CRecordingSink : public CDeviceChangeSink {
public:
    void OnDeviceActive(int32_t nFlow, const char16_t*) override { Add("active " + std::to_string(nFlow)); }
    void OnDeviceInactive(int32_t nFlow, const char16_t*) override { Add("inactive " + std::to_string(nFlow)); }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    void Add(std::string strCall)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(strCall));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// As a member of the derived class, sink is destroyed before the base's pTopo. A test must
// therefore unregister it or reset pTopo before it ends, or the topology could outlive a sink it
// was given. The resets on both sides keep one test's endpoint states out of the next.
class TopoDeviceChange : public TopoBackground {
protected:
    TopoDeviceChange() { vsound::Reset(); }
    ~TopoDeviceChange() override { vsound::Reset(); }
    CRecordingSink sink;
};

TEST_F(TopoDeviceChange, RegisterAndUnregister)
{
    EXPECT_EQ(pTopo->RegisterDeviceChangeSink(nullptr), -1);
    EXPECT_EQ(pTopo->UnregisterDeviceChangeSink(), -1);
    EXPECT_EQ(pTopo->RegisterDeviceChangeSink(&sink), 0);
    ASSERT_TRUE(vsound::SetEndpointState(u"Speakers", vsound::DEVICE_STATE_UNPLUGGED));
    EXPECT_EQ(sink.Calls(), std::vector<std::string>{"inactive 0"});
    // A second registration keeps the sink and makes a fresh client (which remembers nothing yet).
    CRecordingSink other;
    // Success here does not mean that other was taken: the next change still reaches sink alone.
    EXPECT_EQ(pTopo->RegisterDeviceChangeSink(&other), 0);
    ASSERT_TRUE(vsound::SetEndpointState(u"Speakers", vsound::DEVICE_STATE_ACTIVE));
    EXPECT_EQ(sink.Calls(), (std::vector<std::string>{"inactive 0", "active 0"}));
    EXPECT_TRUE(other.Calls().empty());

    // One call undoes both registrations, as the -1 that follows shows.
    EXPECT_EQ(pTopo->UnregisterDeviceChangeSink(), 0);
    EXPECT_EQ(pTopo->UnregisterDeviceChangeSink(), -1);
    ASSERT_TRUE(vsound::SetEndpointState(u"Speakers", vsound::DEVICE_STATE_UNPLUGGED));
    EXPECT_EQ(sink.Calls().size(), 2u);
}

TEST_F(TopoDeviceChange, NoSinkCallAfterTheTopologyIsGone)
{
    EXPECT_EQ(pTopo->RegisterDeviceChangeSink(&sink), 0);
    // This test never unregisters sink; destroying the topology has to end the notifications by
    // itself.
    pTopo.reset();
    ASSERT_TRUE(vsound::SetEndpointState(u"Speakers", vsound::DEVICE_STATE_UNPLUGGED));
    EXPECT_TRUE(sink.Calls().empty());
}

} // namespace
