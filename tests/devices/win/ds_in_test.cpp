// The DirectSound microphone on the virtual sound system: the data path (waiting bytes, a backlog kept whole, DC
// removal, the 48 kHz mode), buffer creation retries, the volume state and device checks, mute by GUID, and the
// selection's re-initialisation.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "comp/libKXEng/graph/topo_ctx.h"
#include "devices/registry/dev_registry.h"
#include "devices/registry/ds_dev_list.h"
#include "devices/win/dc_filter.h"
#include "devices/win/ds_in.h"
#include "tests/devices/win/win_fixture.h"
#include "zavo_engine_types.h"

namespace devtest {
namespace {

class CEvents : public CEngineEventSink {
public:
    int32_t OnEvent(int32_t nCode, int32_t nValue1, int32_t nValue2) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back({nCode, nValue1, nValue2});
        return 0;
    }
    std::vector<std::vector<int32_t>> Take()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::exchange(m_events, {});
    }

private:
    std::mutex m_lock;
    std::vector<std::vector<int32_t>> m_events;
};

class DSInTest : public WinDeviceTest {
protected:
    void SetUp() override
    {
        WinDeviceTest::SetUp();
        CDSIn::ResetOverrunsForTests();
        GetDSCaptureList().ResetForTests();
    }
    void TearDown() override
    {
        GetDSCaptureList().ResetForTests();
        WinDeviceTest::TearDown();
    }
    // A device opened and started for the format; the capture thread is not running, the test reads.
    std::unique_ptr<CDSIn> Open(int32_t nRate = 48000, int32_t nChannels = 2)
    {
        auto p = std::make_unique<CDSIn>();
        EXPECT_EQ(p->SetOutputFormat(nRate, nChannels), 0);
        EXPECT_EQ(p->InitCapture(), 0);
        EXPECT_EQ(p->StartCapture(), 0);
        return p;
    }
    // Runs fn on another thread while the manual clock moves on, for calls that sleep between tries.
    template <class Fn>
    void WhileClockRuns(Fn fn)
    {
        std::atomic<bool> bDone{false};
        std::thread t([&] {
            fn();
            bDone = true;
        });
        while (!bDone) {
            m_clock.AdvanceMs(50);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        t.join();
    }
};

TEST_F(DSInTest, WaitingBytesDecideWhatIsRead)
{
    struct Case {
        int nWaitMs;
        int32_t nRead;
        int32_t nBacklogMs;
    };
    // 600 ms waiting: one frame, and the rest stays for the pass to read (nothing is skipped).
    const Case kCases[] = {{20, 0, 0}, {21, 3840, 1}, {600, 3840, 580}};
    for (const Case& c : kCases) {
        auto cap = Open();
        m_clock.AdvanceMs(c.nWaitMs);
        std::vector<uint8_t> frame(3840);
        int32_t nBacklog = -1;
        EXPECT_EQ(cap->FillBuffer(frame.data(), 3840, &nBacklog), c.nRead) << c.nWaitMs;
        EXPECT_EQ(nBacklog, c.nBacklogMs * 192) << c.nWaitMs;
    }
}

TEST_F(DSInTest, DcFilterSettlesAndKeepsSpeech)
{
    CDcFilter filter;
    std::vector<int16_t> dc(2000, 1000);
    filter.Process(dc.data(), 1000, 1);
    filter.Process(dc.data() + 1000, 1000, 1); // the state carries over
    EXPECT_EQ(std::vector<int16_t>(dc.begin(), dc.begin() + 4), (std::vector<int16_t>{1000, 980, 960, 940}));
    int16_t nMin = 0;
    for (int16_t v : dc) nMin = std::min(nMin, v);
    EXPECT_LT(nMin, 0); // swings slightly below 0
    for (size_t i = 500; i < dc.size(); ++i) EXPECT_LE(std::abs(dc[i]), i < 800 ? 4 : 0) << i;

    // Speech through the device comes out in order and nearly unchanged.
    const testkit::WavData wav = testkit::ReadWav(testkit::DataPath("speech_48000_mono.wav"));
    ASSERT_GT(wav.samples.size(), 48000u);
    ASSERT_TRUE(vsound::SetInputFeed(u"Microphone", std::make_shared<vsound::CWavFeed>(wav, false)));
    std::vector<int16_t> expected = wav.samples;
    CDcFilter reference;
    reference.Process(expected.data(), static_cast<int32_t>(expected.size()), 1);
    auto cap = Open(48000, 1);
    std::vector<int16_t> out;
    std::vector<uint8_t> frame(1920);
    for (int i = 0; i < 60; ++i) {
        m_clock.AdvanceMs(20);
        int32_t nBacklog = 0;
        const int32_t n = cap->FillBuffer(frame.data(), 1920, &nBacklog);
        const auto* p = reinterpret_cast<const int16_t*>(frame.data());
        if (n > 0) out.insert(out.end(), p, p + n / 2);
    }
    ASSERT_GT(out.size(), 40000u);
    double fBest = 0;
    for (size_t lag = 0; lag < 2000; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 0; i + lag < out.size() && i < 40000; ++i) {
            const double x = expected[i], y = out[i + lag];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        if (xx > 0 && yy > 0) fBest = std::max(fBest, xy / std::sqrt(xx * yy));
    }
    EXPECT_GT(fBest, 0.98);
}

TEST_F(DSInTest, SixthOverrunSwitchesTo48kMode)
{
    for (int32_t nRate : {16000, 48000}) {
        CDSIn::ResetOverrunsForTests();
        ASSERT_TRUE(vsound::SetInputFeed(u"Microphone", vsound::MakeGenerator(vsound::EGenerator::Sine, 500, 8000)));
        const int32_t nFrame = nRate / 50 * 2;
        auto cap = Open(nRate, 1);
        std::vector<uint8_t> frame(static_cast<size_t>(nFrame));
        int32_t nBacklog = 0;
        for (int i = 0; i < 6; ++i) {
            m_clock.AdvanceMs(600);
            EXPECT_EQ(cap->FillBuffer(frame.data(), nFrame, &nBacklog), i < 5 ? nFrame : 0) << nRate << " " << i;
            // Catch up, so that the next 600 ms are an overrun of their own.
            while (i < 5 && cap->FillBuffer(frame.data(), nFrame, &nBacklog) > 0) {
            }
        }
        ASSERT_TRUE(cap->In48kMode()) << nRate;
        // The steps a running node's re-initialisation takes.
        cap->StopCapture();
        cap->UninitCapture();
        ASSERT_EQ(cap->InitCapture(), 0);
        ASSERT_EQ(cap->StartCapture(), 0);
        std::vector<int16_t> out;
        for (int i = 0; i < 20; ++i) {
            m_clock.AdvanceMs(i == 0 ? 21 : 20);
            const int32_t n = cap->FillBuffer(frame.data(), nFrame, &nBacklog);
            ASSERT_EQ(n, nFrame) << nRate << " frame " << i;
            // Within 1 ms of the output format.
            EXPECT_LE(nBacklog, nRate / 1000 * 2 * 2) << nRate;
            const auto* p = reinterpret_cast<const int16_t*>(frame.data());
            out.insert(out.end(), p, p + n / 2);
        }
        // The 500 Hz tone: about 10 zero crossings per 10 ms of output.
        int nCrossings = 0;
        for (size_t i = out.size() / 2; i + 1 < out.size(); ++i)
            if ((out[i] < 0) != (out[i + 1] < 0)) ++nCrossings;
        const double fMs = static_cast<double>(out.size() / 2) * 1000.0 / nRate;
        EXPECT_NEAR(nCrossings / fMs, 1.0, 0.1) << nRate;
    }
}

TEST_F(DSInTest, BufferCreationIsRetried)
{
    auto cap = std::make_unique<CDSIn>();
    vsound::InjectFailure("IDirectSoundCapture::CreateCaptureBuffer", {1, 3, static_cast<int32_t>(0x80004005u)});
    int32_t r = -1;
    WhileClockRuns([&] { r = cap->InitCapture(); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(vsound::CallCount("IDirectSoundCapture::CreateCaptureBuffer"), 4u);
    EXPECT_EQ(cap->StartCapture(), 0);
    // Ten failures: the failure is returned and nothing starts.
    cap->StopCapture();
    cap->UninitCapture();
    vsound::InjectFailure("IDirectSoundCapture::CreateCaptureBuffer", {1, 0, static_cast<int32_t>(0x80004005u)});
    WhileClockRuns([&] { r = cap->InitCapture(); });
    EXPECT_EQ(r, static_cast<int32_t>(0x80004005u));
    EXPECT_EQ(cap->StartCapture(), -1);
}

TEST_F(DSInTest, DeviceChecksPostTheirEvents)
{
    CTopoCtx ctx;
    CEvents events;
    ctx.SetEventSink(&events);
    // A muted endpoint at 0.005: 4 then 5, with the selected index.
    auto cap = Open();
    cap->SetOwner(&ctx);
    ASSERT_TRUE(vsound::SetEndpointMute(u"Microphone", true));
    ASSERT_TRUE(vsound::SetEndpointVolume(u"Microphone", 0.005f));
    EXPECT_EQ(cap->CheckInputDevice(), 0);
    EXPECT_EQ(events.Take(), (std::vector<std::vector<int32_t>>{{4, 0, 0}, {5, 0, 0}}));
    uint8_t bMuted = 0;
    EXPECT_EQ(cap->GetMuteState(&bMuted), 0);
    EXPECT_EQ(bMuted, 1);
    cap->SetOwner(nullptr);

    // No volume control: five set-up attempts, then event 3 on every check.
    for (DWORD nVersion : {6u, 10u}) {
        UseVersion(nVersion);
        GetDSCaptureList().ResetForTests();
        auto c = std::make_unique<CDSIn>();
        c->SetOwner(&ctx);
        vsound::InjectFailure(nVersion == 6 ? "CoCreateInstance" : "mixerOpen", {1, 0, static_cast<int32_t>(0x80004005u)});
        const char* pszOp = nVersion == 6 ? "CoCreateInstance" : "mixerOpen";
        for (int i = 0; i < 8; ++i) EXPECT_EQ(c->CheckInputDevice(), 0);
        const uint64_t nAttempts = vsound::CallCount(pszOp);
        EXPECT_EQ(events.Take().size(), 8u) << nVersion;
        EXPECT_GE(nAttempts, 5u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c->CheckInputDevice(), 0);
        EXPECT_EQ(vsound::CallCount(pszOp), nAttempts) << nVersion; // no more attempts
        EXPECT_EQ(events.Take(), (std::vector<std::vector<int32_t>>{{3, 0, 0}, {3, 0, 0}, {3, 0, 0}})) << nVersion;
        vsound::ClearFailures();
        c->SetOwner(nullptr);
    }
}

TEST_F(DSInTest, VolumeOnBothBranches)
{
    for (DWORD nVersion : {6u, 10u}) {
        UseVersion(nVersion);
        GetDSCaptureList().ResetForTests();
        auto cap = Open();
        ASSERT_EQ(cap->SetDevVolume(32768), 0) << nVersion;
        uint32_t nValue = 0;
        ASSERT_EQ(cap->GetDevVolume(&nValue), 0) << nVersion;
        EXPECT_NEAR(static_cast<double>(nValue), 32768, 2) << nVersion;
        float fScalar = 0;
        bool bMute = true;
        ASSERT_TRUE(vsound::GetEndpointVolume(u"Microphone", &fScalar, &bMute));
        EXPECT_NEAR(fScalar, 0.5, 0.001) << nVersion;
    }
}

TEST_F(DSInTest, MuteByGuidOnVersion6)
{
    CDSIn cap;
    EXPECT_EQ(cap.SetMuteState(u"{00000000-1111-2222-3333-444444444444}", 1), 0);
    float fScalar = 0;
    bool bMute = false;
    ASSERT_TRUE(vsound::GetEndpointVolume(u"Microphone", &fScalar, &bMute)); // the default console capture endpoint
    EXPECT_TRUE(bMute);
    const std::u16string guid = platform::GuidToString(vsound::EndpointGuid(u"Line In"));
    EXPECT_EQ(cap.SetMuteState(guid.c_str(), 1), 0);
    ASSERT_TRUE(vsound::GetEndpointVolume(u"Line In", &fScalar, &bMute));
    EXPECT_TRUE(bMute);
}

TEST_F(DSInTest, SelectionAndRegistration)
{
    CDSIn cap;
    int32_t nCount = 0;
    ASSERT_EQ(cap.GetDevCnt(&nCount), 0);
    EXPECT_GT(nCount, 1);
    EXPECT_EQ(cap.SelDev(nCount), -1);
    ASSERT_EQ(cap.SelDev(2), 0);
    int32_t nSel = 0;
    EXPECT_EQ(cap.GetSelDev(&nSel), 0);
    EXPECT_EQ(nSel, 3);
    ASSERT_EQ(cap.SelDev(-1), 0);
    EXPECT_EQ(cap.GetSelDev(&nSel), 0);
    EXPECT_EQ(nSel, 1);

    ResetDeviceRegistriesForTests(false);
    ASSERT_EQ(RegisterDSInCreator(), 0);
    std::unique_ptr<CAudCapBase> p(CreateCapDevice());
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->GetName(), "DSIn");
    // Without DirectSound capture but with an output: still a DirectSound device; with neither: none.
    vsound::InjectFailure("DirectSoundCaptureCreate", {1, 0, static_cast<int32_t>(0x88780078u)});
    std::unique_ptr<CAudCapBase> q(CDSIn::Create());
    EXPECT_NE(q, nullptr);
    vsound::Clear();
    std::unique_ptr<CAudCapBase> none(CDSIn::Create());
    EXPECT_EQ(none, nullptr);
    ResetDeviceRegistriesForTests(true);
}

} // namespace
} // namespace devtest

namespace devtest {
namespace {

TEST_F(DSInTest, DriverFaultsWhileReleasingAndResuming)
{
    auto cap = Open();
    // Suspended, then resumed: a fault in the position read ends the position tries, the start still runs.
    ASSERT_EQ(cap->Suspend(), 0);
    vsound::SFailure fault;
    fault.bThrow = true;
    vsound::InjectFailure("IDirectSoundCaptureBuffer::GetCurrentPosition", fault);
    EXPECT_EQ(cap->Resume(), 0);
    vsound::ClearFailures();
    m_clock.AdvanceMs(21);
    std::vector<uint8_t> frame(3840);
    int32_t nBacklog = 0;
    EXPECT_EQ(cap->FillBuffer(frame.data(), 3840, &nBacklog), 3840);
    vsound::InjectFailure("IDirectSoundCaptureBuffer::Release", fault);
    EXPECT_EQ(cap->UninitCapture(), 0);
    EXPECT_EQ(cap->FillBuffer(frame.data(), 3840, &nBacklog), 0);
}

} // namespace
} // namespace devtest
