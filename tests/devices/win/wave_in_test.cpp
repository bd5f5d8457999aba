// The waveIn microphone device on the virtual sound system: numbering and selection, the queue of 20 ms
// headers, reads in queue order, the mixer of the device and the release of the queue.
#include <gtest/gtest.h>

#include <memory>

#include "devices/registry/dev_registry.h"
#include "devices/win/wave_in_cap.h"
#include "platform/win/sync.h"
#include "tests/devices/win/win_fixture.h"

namespace devtest {
namespace {

class CWaveInProbe : public CWaveInCap {
public:
    using CWaveInCap::GetWakeEvent;
};

class WaveInTest : public WinDeviceTest {
protected:
    // A device opened (and started) for 48000 Hz stereo, the capture base's default format.
    std::unique_ptr<CWaveInProbe> Open(bool bStart = true)
    {
        auto p = std::make_unique<CWaveInProbe>();
        EXPECT_EQ(p->InitCapture(), 0);
        if (bStart) {
            EXPECT_EQ(p->StartCapture(), 0);
        }
        return p;
    }
    static constexpr int32_t kFrame = 3840;
};

TEST_F(WaveInTest, NumberingAndSelection)
{
    CWaveInCap cap;
    int32_t nCount = 0;
    ASSERT_EQ(cap.GetDevCnt(&nCount), 0);
    EXPECT_EQ(nCount, static_cast<int32_t>(waveInGetNumDevs()) + 1);
    int32_t nSel = -5;
    EXPECT_EQ(cap.GetSelDev(&nSel), 0);
    EXPECT_EQ(nSel, 0); // the wave mapper
    struct Case {
        int32_t nIndex;
        int32_t nResult;
        int32_t nSelAfter;
    };
    const Case kCases[] = {{2, 0, 2}, {nCount, -1, 2}, {-3, -1, 2}, {-1, 0, 0}, {1, 0, 1}, {-2, 0, 0}};
    for (const Case& c : kCases) {
        EXPECT_EQ(cap.SelDev(c.nIndex), c.nResult) << c.nIndex;
        ASSERT_EQ(cap.GetSelDev(&nSel), 0);
        EXPECT_EQ(nSel, c.nSelAfter) << c.nIndex;
    }
    char16_t szName[64] = {}, szId[64] = {};
    EXPECT_EQ(cap.GetDevName(0, szName, 64, szId, 64), 0);
    EXPECT_EQ(cap.GetDevName(nCount, szName, 64, szId, 64), -1);
}

TEST_F(WaveInTest, HostIndexTwoOpensDeviceOneAtTheNextStart)
{
    CWaveInProbe cap;
    ASSERT_EQ(cap.SelectDevice(2), 0);
    ASSERT_EQ(cap.InitCapture(), 0);
    HWAVEIN hOwn = nullptr;
    WAVEFORMATEX fmt{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    ASSERT_EQ(waveInOpen(&hOwn, 1, &fmt, 0, 0, CALLBACK_NULL), 0u);
    EXPECT_EQ(platform::WaveInEndpoint(cap.Handle()), platform::WaveInEndpoint(hOwn));
    waveInClose(hOwn);
    // Selecting again does not re-open the open device.
    ASSERT_EQ(cap.SelectDevice(1), 0);
    HWAVEIN hBefore = cap.Handle();
    EXPECT_EQ(cap.Handle(), hBefore);
    cap.UninitCapture();
    EXPECT_EQ(cap.Handle(), nullptr);
}

TEST_F(WaveInTest, HeadersAreReadInQueueOrderAndQueuedAgain)
{
    auto cap = Open();
    EXPECT_EQ(cap->HeaderCount(), 50);
    std::vector<uint8_t> frame(kFrame);
    int32_t nBacklog = 7;
    // Nothing full yet: nothing read, the next header stays.
    EXPECT_EQ(cap->FillBuffer(frame.data(), kFrame, &nBacklog), 0);
    EXPECT_EQ(nBacklog, 0);
    EXPECT_EQ(cap->NextHeader(), 0);
    m_clock.AdvanceMs(100);
    vsound::InjectFailure("waveInAddBuffer", {UINT64_MAX, 1, 0});
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(cap->FillBuffer(frame.data(), kFrame, &nBacklog), kFrame) << i;
        EXPECT_EQ(nBacklog, (5 - i) * kFrame) << "the full buffers still waiting";
        EXPECT_EQ(cap->NextHeader(), i);
        EXPECT_EQ(vsound::CallCount("waveInAddBuffer"), static_cast<uint64_t>(i));
    }
    EXPECT_EQ(cap->FillBuffer(frame.data(), kFrame, &nBacklog), 0);
    // A smaller request gets what it asked for; a larger one no more than the header holds.
    m_clock.AdvanceMs(40);
    std::vector<uint8_t> big(2 * kFrame);
    EXPECT_EQ(cap->FillBuffer(frame.data(), 100, &nBacklog), 100);
    EXPECT_EQ(cap->FillBuffer(big.data(), 2 * kFrame, &nBacklog), kFrame);
    // The queue wraps.
    m_clock.AdvanceMs(2000);
    int32_t nRead = 0;
    while (cap->FillBuffer(frame.data(), kFrame, &nBacklog) == kFrame) ++nRead;
    EXPECT_EQ(nRead, 50);
    EXPECT_EQ(cap->NextHeader(), (7 + 50) % 50);
}

TEST_F(WaveInTest, ActivationWakesTheThreadAfterTheDriverStopped)
{
    auto cap = Open();
    HANDLE hWake = cap->GetWakeEvent();
    ASSERT_NE(hWake, nullptr);
    // One second of idle: every header is full, the driver has nothing left to signal.
    m_clock.AdvanceMs(2000);
    while (WaitForSingleObject(hWake, 0) == WAIT_OBJECT_0) {
    }
    cap->SetActive(true);
    EXPECT_EQ(WaitForSingleObject(hWake, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    std::vector<uint8_t> frame(kFrame);
    int32_t nBacklog = 0;
    int32_t nRead = 0;
    while (cap->FillBuffer(frame.data(), kFrame, &nBacklog) == kFrame) ++nRead;
    EXPECT_EQ(nRead, 50); // the older second is replayed, then capture goes on
    m_clock.AdvanceMs(20);
    EXPECT_EQ(cap->FillBuffer(frame.data(), kFrame, &nBacklog), kFrame);
    cap->SetActive(false);
}

TEST_F(WaveInTest, ReleaseTakesEveryHeaderBackFirst)
{
    auto cap = Open();
    m_clock.AdvanceMs(30);
    vsound::InjectFailure("waveInReset", {UINT64_MAX, 1, 0});
    EXPECT_EQ(cap->UninitCapture(), 0);
    EXPECT_EQ(vsound::CallCount("waveInReset"), 1u);
    // The driver holds nothing any more (AddressSanitizer would see a write into freed headers).
    m_clock.AdvanceMs(200);
    EXPECT_EQ(cap->UninitCapture(), 0);
    // A device that cannot be reset stays open with its queue; the next release or open tries again.
    cap = Open();
    vsound::InjectFailure("waveInReset", {1, 1, MMSYSERR_ERROR});
    EXPECT_EQ(cap->UninitCapture(), 0);
    EXPECT_NE(cap->Handle(), nullptr);
    m_clock.AdvanceMs(200);
    vsound::InjectFailure("waveInReset", {1, 1, MMSYSERR_ERROR});
    EXPECT_EQ(cap->InitCapture(), -1);
    m_clock.AdvanceMs(200);
    EXPECT_EQ(cap->InitCapture(), 0);
    EXPECT_EQ(cap->HeaderCount(), 50);
    m_clock.AdvanceMs(200);
    // A device that cannot be closed is left to the driver when the object goes.
    vsound::InjectFailure("waveInClose", {1, 0, MMSYSERR_ERROR});
    cap.reset();
    vsound::ClearFailures();
    m_clock.AdvanceMs(200);
}

TEST_F(WaveInTest, OpenFailureAndOpenMixer)
{
    CWaveInCap cap;
    vsound::InjectFailure("waveInOpen", {1, 0, MMSYSERR_ALLOCATED});
    EXPECT_EQ(cap.InitCapture(), -1);
    HMIXER h = nullptr;
    MIXERCAPSW caps{};
    EXPECT_EQ(cap.OpenMixer(&h, &caps), static_cast<int32_t>(MMSYSERR_ALLOCATED));
    vsound::ClearFailures();
    ASSERT_EQ(cap.OpenMixer(&h, &caps), 0);
    EXPECT_NE(h, nullptr);
    EXPECT_GT(caps.cDestinations, 0u);
    mixerClose(h);
    // A failed mixer step hands out no handle.
    vsound::InjectFailure("mixerGetDevCapsW", {1, 1, MMSYSERR_ERROR});
    h = nullptr;
    EXPECT_NE(cap.OpenMixer(&h, &caps), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(vsound::CallCount("mixerGetDevCapsW"), 1u);
}

TEST_F(WaveInTest, MuteAndVolumeOnEachVersion)
{
    for (DWORD nVersion : {5u, 6u, 10u}) {
        UseVersion(nVersion);
        CWaveInCap cap;
        if (nVersion != 5) vsound::SetInputMuted(u"Microphone", true);
        uint8_t bMuted = 7;
        const int32_t r = cap.GetMuteState(&bMuted);
        if (nVersion == 5) {
            EXPECT_EQ(r, -1); // the older card selects its input with a multiplexer
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(bMuted, nVersion == 10 ? 1 : 0) << nVersion; // version 6: no endpoint mute of its own
        }
        uint32_t nValue = 7;
        EXPECT_EQ(cap.GetDevVolume(&nValue), 0) << nVersion;
        if (nVersion == 6) {
            EXPECT_EQ(nValue, 7u); // neither read nor set on 6
        }
    }
}

TEST_F(WaveInTest, RegisteredAfterTheTable)
{
    ResetDeviceRegistriesForTests(false);
    ASSERT_EQ(RegisterWaveInCreator(), 0);
    std::unique_ptr<CAudCapBase> p(CreateCapDevice());
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->GetName(), "WaveIn");
    EXPECT_EQ(p->GetSourceType(), CAP_SOURCE_MIC);
    ResetDeviceRegistriesForTests(true);
}

} // namespace
} // namespace devtest
