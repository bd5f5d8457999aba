/*
 * Runs the DirectSound render device against the virtual sound system and compares the bytes,
 * gains, events and states that result. Most tests call Make for a Windows version, open the
 * device with InitDevice and StartDevice, start playback with Resume, then write numbered frames
 * and advance a virtual clock by hand. Write plays the part of the render loop, including its
 * frame counter, which the device uses to recognise a stream's first frame. One test runs the real
 * render thread instead and waits in real time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "comp/libKXEng/graph/topo_ctx.h"
#include "devices/registry/dev_registry.h"
#include "devices/registry/ds_dev_list.h"
#include "devices/win/ds_out.h"
#include "devices/win/wave_out_rnd.h"
#include "platform/mm/timer.h"
#include "platform/win/blocked.h"
#include "platform/win/text.h"
#include "tests/devices/support/fake_notify.h"
#include "tests/devices/support/wait_until.h"
#include "tests/devices/win_out/render_fixture.h"

namespace {

using rndtest::Frame;
using rndtest::kFrame;
// Bytes in one millisecond: a frame is 20 ms, so with 3840 bytes at 48 kHz 16-bit stereo this is
// 192.
constexpr int32_t kMs = kFrame / 20;

// Keeps each engine event as {code, value 1, value 2} in order of arrival, so a test can compare
// whole lists.
class CEventRecorder : public CEngineEventSink {
public:
    int32_t OnEvent(int32_t nCode, int32_t nValue1, int32_t nValue2) override
    {
        events.push_back({nCode, nValue1, nValue2});
        return 0;
    }
    std::vector<std::vector<int32_t>> events;
};

// The device with the frame counter the render loop keeps.
class CTestDSOut : public CDSOut {
public:
    using CDSOut::m_nFramesWritten;
    using CDSOut::SetState;
};

class DSOut : public rndtest::RenderSoundTest {
protected:
    void SetUp() override
    {
        RenderSoundTest::SetUp();
        GetDSRenderList().ResetForTests();
        m_ctx.SetEventSink(&m_events);
    }
    void TearDown() override
    {
        // The device goes first, while the context it has as owner and the virtual sound system
        // are still there.
        m_pDev.reset();
        GetDSRenderList().ResetForTests();
        RenderSoundTest::TearDown();
    }
    // Sets the version before the sound system and the device list are reset and the device is
    // made, so that all of them start under it. A test that calls it again uninitialises its old
    // device first.
    void Make(DWORD nMajor)
    {
        platform::SetOsMajorVersion(nMajor);
        vsound::Reset();
        GetDSRenderList().ResetForTests();
        m_pDev = std::make_unique<CTestDSOut>();
        m_pDev->SetOwner(&m_ctx);
    }
    // Counts the frame before writing it, as the render loop does. A test that sets the counter to
    // 0 therefore makes the next Write the stream's first frame, number 1.
    int32_t Write(int nNumber, int32_t* pnWritten = nullptr, int32_t nLen = kFrame, int32_t bSilence = 0)
    {
        const auto frame = Frame(nNumber, nLen);
        // Starts at a value no write gives, so a count the device failed to set shows up in the
        // test.
        int32_t nWritten = -5;
        ++m_pDev->m_nFramesWritten;
        const int32_t nRes = m_pDev->WriteToDevice(frame.data(), nLen, &nWritten, bSilence);
        if (pnWritten) *pnWritten = nWritten;
        return nRes;
    }
    // The open stream of the speakers (mixer look-ups open and close streams of their own).
    static vsound::SPlayedStream OpenStream()
    {
        for (const auto& stream : vsound::PlayedStreams(u"Speakers"))
            if (stream.bOpen) return stream;
        return vsound::SPlayedStream{};
    }
    std::vector<uint8_t> Played() { return OpenStream().bytes; }
    // Opened, started and playing.
    void StartPlaying()
    {
        ASSERT_EQ(m_pDev->InitDevice(), 0);
        ASSERT_EQ(m_pDev->StartDevice(), 0);
        // StartDevice only makes the device ready; the buffer plays from Resume on. Tests that
        // need a queue before playback call the steps themselves.
        EXPECT_EQ(m_pDev->GetState(), RND_READY);
        ASSERT_EQ(m_pDev->Resume(), 0);
        ASSERT_EQ(m_pDev->GetState(), RND_STARTED);
    }
    CTopoCtx m_ctx;
    CEventRecorder m_events;
    std::unique_ptr<CTestDSOut> m_pDev;
};

// Runs a test on versions 5, 6 and 10, because the expectations split in two ways: endpoint ids
// and the selection -2 work from 6 on, while the session volume counts on 6 alone.
class DSOutVersions : public DSOut, public ::testing::WithParamInterface<DWORD> {};
INSTANTIATE_TEST_SUITE_P(Versions, DSOutVersions, ::testing::Values(5u, 6u, 10u));

TEST_F(DSOut, TheRegistryGivesDirectSoundWhenItOpensAndWaveOutOtherwise)
{
    ResetDeviceRegistriesForTests(true);
    std::unique_ptr<CAudRndBase> pFirst(CreateAudRnd());
    ASSERT_NE(pFirst, nullptr);
    EXPECT_STREQ(pFirst->GetName(), "DSOut");
    // The failure does not run out, so each later attempt to open DirectSound fails and the
    // registry has to fall back.
    vsound::InjectFailure("DirectSoundCreate", vsound::SFailure{1, 0, static_cast<int32_t>(DSERR_NODRIVER)});
    std::unique_ptr<CAudRndBase> pSecond(CreateAudRnd());
    ASSERT_NE(pSecond, nullptr);
    EXPECT_STREQ(pSecond->GetName(), "WaveOut");
    // Resets the registries again so that what this test registered under the failure is not left
    // for the next one.
    ResetDeviceRegistriesForTests(true);
}

TEST_P(DSOutVersions, SelectionStoresWhileStoppedAndReportsDefaultsAsOne)
{
    Make(GetParam());
    int32_t nCount = 0;
    ASSERT_EQ(m_pDev->GetDevCnt(&nCount), 0);
    ASSERT_EQ(nCount, 2); // the primary device, then Speakers
    char16_t szName[64], szId[64];
    ASSERT_EQ(m_pDev->GetDevName(1, szName, 64, szId, 64), 0);
    EXPECT_EQ(std::u16string(szId), platform::GuidToString(vsound::EndpointGuid(u"Speakers")));
    ASSERT_EQ(m_pDev->GetDevName(0, szName, 64, szId, 64), 0);
    EXPECT_EQ(std::u16string(szId), platform::GuidToString(GUID{}));
    EXPECT_EQ(m_pDev->GetDevName(2, szName, 64, szId, 64), 3);
    // Index -1 asks for the default device and gives the real endpoint's GUID, while index 0 is
    // the primary device with the empty GUID.
    EXPECT_EQ(m_pDev->GetDevName(-1, szName, 64, szId, 64), 0);
    EXPECT_EQ(std::u16string(szId), platform::GuidToString(vsound::EndpointGuid(u"Speakers")));
    EXPECT_EQ(m_pDev->GetDevName(0, nullptr, 64, szId, 64), -1);

    // The reported selection is one-based: 1 is reported as 2, while 0 and both negative defaults
    // are reported as 1. The last case is out of range and refused, so the -2 stored just before
    // it stays and is what InitDevice opens below.
    struct {
        int32_t nSel, nResult, nReported;
    } const cases[] = {{0, 0, 1}, {1, 0, 2}, {1, 0, 2}, {-1, 0, 1}, {-2, 0, 1}, {2, -1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nSel);
        EXPECT_EQ(m_pDev->SelDev(c.nSel), c.nResult);
        int32_t nSel = 0;
        ASSERT_EQ(m_pDev->GetSelDev(&nSel), 0);
        EXPECT_EQ(nSel, c.nReported);
    }
    // A stored selection takes effect at the next open: -2 has no device before version 6.
    EXPECT_EQ(m_pDev->InitDevice(), GetParam() > 5 ? 0 : -1);
    m_pDev->UninitDevice();
}

TEST_P(DSOutVersions, FramesArePlayedByteForByteAfterTheLeadingSilence)
{
    Make(GetParam());
    const testkit::WavData speech = testkit::ReadWav(testkit::DataPath("speech_48000_mono.wav"));
    ASSERT_FALSE(speech.samples.empty());
    StartPlaying();
    std::vector<uint8_t> sent;
    size_t nPos = 0;
    // Up to 40 frames of 20 ms. Each takes 960 mono samples and doubles them into 1920 stereo
    // samples, which is kFrame bytes.
    for (int i = 0; i < 40 && nPos + kFrame / 2 <= speech.samples.size(); ++i) {
        std::vector<int16_t> stereo(kFrame / 2);
        for (size_t s = 0; s < stereo.size() / 2; ++s) stereo[2 * s] = stereo[2 * s + 1] = speech.samples[nPos + s];
        nPos += stereo.size() / 2;
        const auto* p = reinterpret_cast<const uint8_t*>(stereo.data());
        sent.insert(sent.end(), p, p + kFrame);
        ++m_pDev->m_nFramesWritten;
        int32_t nWritten = 0;
        ASSERT_EQ(m_pDev->WriteToDevice(stereo.data(), kFrame, &nWritten, 0), 0);
        ASSERT_EQ(nWritten, kFrame);
        // One frame's time for each frame written, so the queue neither fills up nor runs dry and
        // the bytes stay in one unbroken run.
        m_clock.AdvanceMs(20);
    }
    // Lets the frames still queued play out before the comparison.
    m_clock.AdvanceMs(100);
    const auto played = Played();
    ASSERT_GE(played.size(), sent.size());
    // The first frame went 10 ms ahead of the play cursor; what comes before it is silence.
    const size_t nLead = static_cast<size_t>(10 * kMs);
    for (size_t i = 0; i < nLead; ++i) ASSERT_EQ(played[i], 0) << i;
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), played.begin() + static_cast<std::ptrdiff_t>(nLead)));
    m_pDev->StopDevice();
    m_pDev->UninitDevice();
}

TEST_F(DSOut, WritesRefuseOversizeFramesAndSkipAFullBuffer)
{
    Make(6);
    ASSERT_EQ(m_pDev->InitDevice(), 0);
    ASSERT_EQ(m_pDev->StartDevice(), 0);
    // 96000 bytes. This figure does not limit the queue, which grows to 820 ms below.
    EXPECT_EQ(m_pDev->GetBufferBytes(), 500 * kMs);
    testkit::CDebugOutputCapture log;
    int32_t nWritten = -1;
    // 60 ms is 11520 bytes, over the limit of 9600, or 50 ms. The frame is skipped and logged, but
    // the call still returns 0, so a caller has to look at the written count.
    EXPECT_EQ(Write(0, &nWritten, 60 * kMs), 0);
    EXPECT_EQ(nWritten, 0);
    EXPECT_NE(log.Joined().find("[Info][CDSOut][WriteToDevice] len error, cur: 11520, MaxFrameSize: 9600\n"),
              std::string::npos);

    // Not playing yet: the queue grows until more than 800 ms are in it.
    int nFrames = 0;
    for (; nFrames < 50; ++nFrames) {
        ASSERT_EQ(Write(nFrames, &nWritten), 0);
        if (nWritten == 0) break;
    }
    // 40 frames are exactly 800 ms, which is not yet more than the limit, so the 41st still goes
    // in. The next write finds 820 ms queued and writes nothing.
    EXPECT_EQ(nFrames, 41);
    EXPECT_EQ(m_pDev->GetQueuedBytes(), 41 * kFrame);
    EXPECT_FALSE(m_pDev->CanWrite());
    m_pDev->UninitDevice();
}

TEST_F(DSOut, TheFirstFrameWhilePlayingSkipsQueuedSilence)
{
    Make(6);
    StartPlaying();
    // Filler marked as silence is queued, then the stream's first real frame arrives.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(Write(100, nullptr, kFrame, 1), 0);
    // Playback is now 30 ms into the 120 ms of filler, so 90 ms of silence would still delay the
    // real audio.
    m_clock.AdvanceMs(30);
    // Makes the next write the stream's first frame, which is what lets the device drop the queued
    // silence.
    m_pDev->m_nFramesWritten = 0;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Write(i), 0);
    // The first frame went 10 ms ahead of the play cursor, over the filler: 1920 bytes of lead and
    // four frames of 3840 make 17280.
    EXPECT_EQ(m_pDev->GetQueuedBytes(), 10 * kMs + 4 * kFrame);
    m_clock.AdvanceMs(200);
    const auto played = Played();
    std::vector<uint8_t> expected;
    for (int i = 0; i < 4; ++i) {
        const auto f = Frame(i);
        expected.insert(expected.end(), f.begin(), f.end());
    }
    // 30 ms already played plus the 10 ms lead. Starting behind the filler, the frames would begin
    // at 120 ms.
    const size_t nStart = static_cast<size_t>(40 * kMs);
    ASSERT_GE(played.size(), nStart + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin() + static_cast<std::ptrdiff_t>(nStart)));
    m_pDev->UninitDevice();
}

// A render thread that stalls longer than its queue (shorter than the one-second ring): the device runs dry and
// then plays silence, never the ring's older audio, and writing goes on just ahead of where it plays, so the
// stall adds no delay. Every frame written is played once, in order.
TEST_F(DSOut, AStalledWriterLeavesSilenceAndNoExtraDelay)
{
    const int kStallsMs[] = {40, 300, 700, 950}; // 40: a late pass that the queue covers
    for (int nStallMs : kStallsMs) {
        SCOPED_TRACE(nStallMs);
        Make(6);
        ASSERT_EQ(m_pDev->InitDevice(), 0);
        ASSERT_EQ(m_pDev->StartDevice(), 0);
        // The render loop's part: the queue topped up to 120 ms, first before playback, then every 20 ms.
        int nNext = 0;
        // Writes frames until at least 120 ms are queued, which is six frames from empty. nNext
        // counts all frames written and so numbers them.
        auto topUp = [&] {
            while (m_pDev->GetQueuedBytes() < 120 * kMs) ASSERT_EQ(Write(nNext++), 0);
        };
        auto feed = [&](int nMs) {
            for (int t = 0; t < nMs; t += 20) {
                m_clock.AdvanceMs(20);
                topUp();
            }
        };
        topUp();
        ASSERT_EQ(m_pDev->Resume(), 0);
        feed(1500); // the whole ring has been written: what it still holds is older audio
        const int32_t nQueuedBefore = m_pDev->GetQueuedBytes();
        m_clock.AdvanceMs(nStallMs);
        // A play cursor that has passed the write position must not be taken for a nearly full
        // ring. With 120 ms queued and a 300 ms stall, the plain distance around a one-second ring
        // would read as 820 ms, and the writer would stop filling.
        EXPECT_LE(m_pDev->GetQueuedBytes(), nQueuedBefore);
        feed(600);
        m_clock.AdvanceMs(200); // what is queued plays out

        std::vector<int16_t> played(Played().size() / 2);
        std::memcpy(played.data(), Played().data(), played.size() * 2);
        std::vector<int> frames; // each run of one frame's number, with its length in samples
        std::vector<size_t> lengths;
        // The samples of frame n all hold n + 1, so 0 can only be silence. Silence is left out,
        // which lets a gap fall between frames or inside one without starting a new run.
        for (int16_t v : played) {
            if (v == 0) continue;
            if (frames.empty() || frames.back() != v) frames.push_back(v), lengths.push_back(0);
            ++lengths.back();
        }
        // As many runs as frames written: a lost frame would make one fewer, and older audio
        // played again would add one.
        ASSERT_EQ(frames.size(), size_t(nNext));
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i], int(i) + 1) << "frame " << i;
            // 1920 samples over both channels, so no frame was cut short or partly overwritten.
            ASSERT_EQ(lengths[i], size_t(kFrame / 2)) << "frame " << i;
        }
        m_pDev->UninitDevice();
    }
}

TEST_P(DSOutVersions, DecibelsGoToTheBufferAndOnVersionSixToTheSession)
{
    Make(GetParam());
    StartPlaying();
    ASSERT_EQ(m_pDev->OnVolDB(-100.0f), 0);
    float fDB = 0;
    ASSERT_EQ(m_pDev->GetVolumeDB(&fDB), 0);
    EXPECT_FLOAT_EQ(fDB, -100.0f);
    // -6.0206 dB is a factor of one half. Applied by the buffer alone it gives 0.5; applied by the
    // session too, it gives 0.25.
    ASSERT_EQ(m_pDev->OnVolDB(-6.0206f), 0);
    const auto stream = OpenStream();
    ASSERT_FALSE(stream.timeline.empty());
    const float fGain = stream.timeline.back().fGainLeft;
    // The buffer halves the level; on version 6 the session volume halves it once more.
    EXPECT_NEAR(fGain, GetParam() == 6 ? 0.25f : 0.5f, 0.01f);
    m_pDev->UninitDevice();
}

TEST_P(DSOutVersions, APlainPcmBufferRefusedIsRetriedAsExtensible)
{
    Make(GetParam());
    ASSERT_TRUE(vsound::RefusePlainPcm(u"Speakers", true));
    // The render node takes mono and stereo input (the mask table's other rows serve wider formats).
    for (int nChannels : {1, 2}) {
        SCOPED_TRACE(nChannels);
        // The format is set while the device is closed, and each round closes it again, so each
        // channel count goes through its own refused and retried open.
        ASSERT_EQ(m_pDev->SetInputFormat(48000, nChannels), 0);
        ASSERT_EQ(m_pDev->InitDevice(), 0);
        EXPECT_EQ(m_pDev->StartDevice(), 0); // a buffer exists
        EXPECT_TRUE(OpenStream().bOpen);
        EXPECT_EQ(OpenStream().format.nChannels, nChannels);
        m_pDev->StopDevice();
        m_pDev->UninitDevice();
    }
}

TEST_F(DSOut, ALostBufferIsRestoredOnceAndARemovedEndpointFailsTheWrite)
{
    Make(6);
    StartPlaying();
    ASSERT_TRUE(vsound::LoseBuffers(u"Speakers"));
    int32_t nWritten = 0;
    // The buffer is restored within the same call, so the caller sees an ordinary write of the
    // full frame.
    EXPECT_EQ(Write(0, &nWritten), 0);
    EXPECT_EQ(nWritten, kFrame);

    testkit::CDebugOutputCapture log;
    ASSERT_TRUE(vsound::RemoveEndpoint(u"Speakers"));
    // With its endpoint gone the buffer can't be restored. The write fails, and the written count
    // is set to 0 instead of keeping the last frame's size.
    EXPECT_EQ(Write(1, &nWritten), -1);
    EXPECT_EQ(nWritten, 0);
    EXPECT_NE(log.Joined().find("[WARNING] DSOut -- Buffer Lost !!!!\n"), std::string::npos);
    // The results don't matter here: these calls only have to return on a device whose endpoint is
    // gone.
    m_pDev->GetQueuedBytes();
    m_pDev->CanWrite();
    m_pDev->StopDevice();
    m_pDev->UninitDevice();
}

TEST_F(DSOut, PlayIsRetriedFiftyMillisecondsApart)
{
    Make(6);
    ASSERT_EQ(m_pDev->InitDevice(), 0);
    ASSERT_EQ(m_pDev->StartDevice(), 0);
    // The first three Play calls fail and the fourth succeeds.
    vsound::InjectFailure("IDirectSoundBuffer::Play", vsound::SFailure{1, 3, static_cast<int32_t>(E_FAIL)});
    // Resume waits between its tries on the virtual clock, which only this thread advances, so it
    // needs a thread of its own.
    std::thread resume([&] { m_pDev->Resume(); });
    for (int i = 0; i < 3; ++i) {
        // Waits until Resume is blocked before moving the clock; an advance made earlier would
        // pass before its wait began and leave it waiting.
        ASSERT_TRUE(platform::WaitForBlockedThreads(1, 5000));
        m_clock.AdvanceMs(50);
    }
    resume.join();
    EXPECT_EQ(vsound::CallCount("IDirectSoundBuffer::Play"), 4u);
    EXPECT_EQ(m_pDev->GetState(), RND_STARTED);
    m_pDev->UninitDevice();
}

TEST_F(DSOut, CursorsStuckAtZeroRestartTheDevice)
{
    Make(6);
    StartPlaying();
    ASSERT_TRUE(vsound::StickCursors(u"Speakers", true));
    // 99 checks with stuck cursors change nothing; the hundredth restarts the device and leaves it
    // ready but not playing, so the test resumes it.
    for (int i = 0; i < 99; ++i) m_pDev->CanWrite();
    EXPECT_EQ(m_pDev->GetState(), RND_STARTED);
    m_pDev->CanWrite();
    EXPECT_EQ(m_pDev->GetState(), RND_READY);
    ASSERT_TRUE(vsound::StickCursors(u"Speakers", false));
    ASSERT_EQ(m_pDev->Resume(), 0);
    EXPECT_EQ(m_pDev->GetState(), RND_STARTED);
    m_pDev->m_nFramesWritten = 0;
    ASSERT_EQ(Write(7), 0);
    m_clock.AdvanceMs(100);
    const auto played = Played();
    const auto frame = Frame(7);
    // Only the presence of the frame's bytes is checked, as its position after a restart is not
    // what matters here.
    EXPECT_NE(std::search(played.begin(), played.end(), frame.begin(), frame.end()), played.end());
    m_pDev->UninitDevice();
}

TEST_P(DSOutVersions, WithoutVolumeControlsTheSetUpIsTriedFiveTimesThenEventSixRepeats)
{
    Make(GetParam());
    // No endpoint enumerator and no mixer.
    vsound::InjectFailure("CoCreateInstance", vsound::SFailure{1, 0, static_cast<int32_t>(E_FAIL)});
    vsound::InjectFailure("mixerOpen", vsound::SFailure{1, 0, static_cast<int32_t>(MMSYSERR_NODRIVER)});
    // Opening succeeds without volume controls; their absence only shows in the device checks.
    ASSERT_EQ(m_pDev->InitDevice(), 0);
    const std::string op = GetParam() == 6 ? "CoCreateInstance" : "mixerOpen";
    const uint64_t nAfterInit = vsound::CallCount(op);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(m_pDev->CheckOutputDevice(), 0);
    ASSERT_EQ(m_events.events.size(), 8u);
    for (const auto& e : m_events.events) EXPECT_EQ(e, (std::vector<int32_t>{6, 0, 0}));
    // Five of the eight checks try the set-up again, each with as many calls as the open made: two
    // calls in the open would mean ten here. If the open made none, one call for each try is
    // expected. The event goes out on all eight checks.
    EXPECT_EQ(vsound::CallCount(op) - nAfterInit, 5u * (nAfterInit ? nAfterInit : 1));
    m_pDev->UninitDevice();
}

TEST_P(DSOutVersions, DeviceChecksReportMuteAndNearZeroVolumeWithTheSelection)
{
    Make(GetParam());
    // The events below carry this selection as their second value, as it was passed in and not
    // one-based.
    ASSERT_EQ(m_pDev->SelDev(1), 0);
    ASSERT_EQ(m_pDev->InitDevice(), 0);
    EXPECT_EQ(m_pDev->CheckOutputDevice(), 0);
    EXPECT_TRUE(m_events.events.empty());
    ASSERT_TRUE(vsound::SetEndpointMute(u"Speakers", true));
    // Mutes through the device as well, besides the endpoint itself; on version 6 the check then
    // finds two muted places and sends the event twice.
    ASSERT_EQ(m_pDev->SetMuteState(platform::GuidToString(vsound::EndpointGuid(u"Speakers")).c_str(), 1), 0);
    EXPECT_EQ(m_pDev->CheckOutputDevice(), 0);
    const std::vector<int32_t> muted{7, 1, 0};
    if (GetParam() == 6)
        EXPECT_EQ(m_events.events, (std::vector<std::vector<int32_t>>{muted, muted})); // endpoint and session
    else
        EXPECT_EQ(m_events.events, (std::vector<std::vector<int32_t>>{muted}));
    m_events.events.clear();
    ASSERT_TRUE(vsound::SetEndpointMute(u"Speakers", false));
    ASSERT_EQ(m_pDev->SetMuteState(platform::GuidToString(vsound::EndpointGuid(u"Speakers")).c_str(), 0), 0);
    // On version 6 a level of 0.005 already counts as silent; the other versions are given exactly
    // 0.
    ASSERT_TRUE(vsound::SetEndpointVolume(u"Speakers", GetParam() == 6 ? 0.005f : 0.0f));
    EXPECT_EQ(m_pDev->CheckOutputDevice(), 0);
    EXPECT_EQ(m_events.events, (std::vector<std::vector<int32_t>>{{8, 1, 0}}));
    m_pDev->UninitDevice();
}

TEST_F(DSOut, TimerPeriodsArePairedAndAFailedOpenLeavesNone)
{
    Make(5);
    const int nDepth = platform::TimePeriodDepth(1);
    ASSERT_EQ(m_pDev->SelDev(-2), 0);
    // The selection -2 has no device on version 5, so the open fails and has to end any timer
    // period it began.
    EXPECT_EQ(m_pDev->InitDevice(), -1);
    EXPECT_EQ(platform::TimePeriodDepth(1), nDepth);
    // Closing after a failed open must not end a period that isn't held, or the depth would drop
    // below where it started.
    m_pDev->UninitDevice();
    EXPECT_EQ(platform::TimePeriodDepth(1), nDepth);
    ASSERT_EQ(m_pDev->SelDev(0), 0);
    ASSERT_EQ(m_pDev->InitDevice(), 0);
    // A second open without a close in between must not begin another period, since the single
    // close below ends only one.
    ASSERT_EQ(m_pDev->InitDevice(), 0);
    EXPECT_EQ(platform::TimePeriodDepth(1), nDepth + 1);
    m_pDev->UninitDevice();
    EXPECT_EQ(platform::TimePeriodDepth(1), nDepth);
}

// The render thread in real time: a rebuild whose open fails ends the thread without a deadlock.
TEST(DSOutThread, ARebuildThatFailsWhileRunningReturns)
{
    // There is no fixture here, so the test sets up the process-wide state itself and puts version
    // 6 back at the end.
    platform::SetOsMajorVersion(5);
    vsound::Reset();
    GetDSRenderList().ResetForTests();
    CAudRndBase::ResetProcessStateForTests();
    {
        CDSOut dev;
        devtest::CFakeNotify notify;
        // Each pull is answered with a full frame, so the render thread always has data to write.
        notify.pullDefault = devtest::PullAnswer{0, kFrame};
        dev.SetNotify(&notify);
        dev.SetInputMode(0, LINK_MODE_PULL);
        ASSERT_EQ(dev.AfterStartParser(), 0);
        EXPECT_TRUE(devtest::WaitUntil([&] { return dev.GetState() == RND_STARTED; }, 3000));
        // The device test leaves the running device and its buffer alone.
        const size_t nStreams = vsound::PlayedStreams(u"Speakers").size();
        // The answer 1 is given while the device runs; the stream count shows that no second
        // stream was opened for the test.
        EXPECT_EQ(dev.TestDevice(), 1);
        const auto streams = vsound::PlayedStreams(u"Speakers");
        EXPECT_EQ(streams.size(), nStreams);
        ASSERT_FALSE(streams.empty());
        EXPECT_TRUE(streams.front().bOpen);
        // Selecting while the thread runs leads to a rebuild, which can't open a device here. The
        // call still returns 0, and stopping afterwards has to come back.
        EXPECT_EQ(dev.SelDev(-2), 0); // no device for -2 on version 5
        EXPECT_EQ(dev.BeforeStopParser(), 0);
        // The notify object is declared after the device and so destroyed before it; the device
        // has to let go of it first.
        dev.SetNotify(nullptr);
    }
    vsound::Reset();
    platform::SetOsMajorVersion(6);
}

} // namespace

namespace {

TEST_P(DSOutVersions, EndpointMuteByGuidThroughItsModule)
{
    Make(GetParam());
    const std::u16string guid = platform::GuidToString(vsound::EndpointGuid(u"Speakers"));
    char16_t szModule[128] = u"x";
    // A missing GUID and a missing buffer are both refused with -1.
    EXPECT_EQ(m_pDev->GetModuleByGuid(nullptr, szModule, 128), -1);
    EXPECT_EQ(m_pDev->GetModuleByGuid(guid.c_str(), nullptr, 128), -1);
    ASSERT_EQ(m_pDev->GetModuleByGuid(guid.c_str(), szModule, 128), 0);
    if (GetParam() >= 6) {
        EXPECT_EQ(std::u16string(szModule), vsound::EndpointId(u"Speakers"));
    }
    // An unknown GUID: the wave mapper's speakers line names the device before version 6 only.
    const int32_t nUnknown = m_pDev->GetModuleByGuid(u"{00000000-0000-0000-0000-000000000001}", szModule, 128);
    EXPECT_EQ(nUnknown, GetParam() <= 5 ? 0 : -1);
    if (GetParam() <= 5) {
        EXPECT_FALSE(std::u16string(szModule).empty());
    }

    for (uint8_t bMute : {1, 0}) {
        SCOPED_TRACE(static_cast<int>(bMute));
        ASSERT_EQ(m_pDev->SetMuteState(guid.c_str(), bMute), 0);
        float fVolume = 0;
        // Starts as the opposite of the expected value, so a look-up that left it alone would fail
        // the check.
        bool bMuted = !bMute;
        // Reads the endpoint itself and not the device, so the mute is shown to have reached the
        // sound system.
        ASSERT_TRUE(vsound::GetEndpointVolume(u"Speakers", &fVolume, &bMuted));
        EXPECT_EQ(bMuted, bMute != 0);
    }
}

} // namespace
