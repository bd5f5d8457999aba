// The DirectSound microphone as a running node on the real clock: its own 20 ms timer drives the capture thread;
// host calls, a device test, a failed re-initialisation and a removed endpoint must not disturb or deadlock it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "comp/libKXEng/graph/topo_ctx.h"
#include "devices/registry/ds_dev_list.h"
#include "devices/win/ds_in.h"
#include "platform/vsound/vsound.h"
#include "platform/win/system.h"
#include "tests/devices/support/fake_notify.h"
#include "tests/devices/support/wait_until.h"
#include "zavo_engine_types.h"

namespace devtest {
namespace {

class CCountingSink : public CEngineEventSink {
public:
    int32_t OnEvent(int32_t nCode, int32_t, int32_t) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_codes.push_back(nCode);
        return 0;
    }
    std::vector<int32_t> Codes()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_codes;
    }

private:
    std::mutex m_lock;
    std::vector<int32_t> m_codes;
};

class CRunningDSIn : public CDSIn {
public:
    CRunningDSIn() { SetNotify(&notify); }
    ~CRunningDSIn() override
    {
        BeforeStopParser();
        SetNotify(nullptr);
    }
    CFakeNotify notify;
};

class DSInRunTest : public ::testing::Test {
protected:
    void SetUp() override { UseVersion(6); }
    void TearDown() override
    {
        vsound::ClearFailures();
        platform::SetOsMajorVersion(6);
        vsound::Reset();
        GetDSCaptureList().ResetForTests();
    }
    void UseVersion(DWORD nMajor)
    {
        platform::SetOsMajorVersion(nMajor);
        vsound::Reset();
        GetDSCaptureList().ResetForTests();
        CDSIn::ResetOverrunsForTests();
    }
    static std::unique_ptr<CRunningDSIn> Start()
    {
        auto p = std::make_unique<CRunningDSIn>();
        p->SetActive(true);
        EXPECT_EQ(p->AfterStartParser(), 0);
        EXPECT_TRUE(p->IsRunning());
        return p;
    }
    static size_t Frames(CRunningDSIn& cap) { return cap.notify.Delivered().size(); }
};

TEST_F(DSInRunTest, DeviceTestWhileCapturingLeavesTheCaptureAlone)
{
    auto cap = Start();
    ASSERT_TRUE(WaitUntil([&] { return Frames(*cap) >= 5; }, 3000));
    vsound::InjectFailure("DirectSoundCaptureCreate", {UINT64_MAX, 1, 0});
    EXPECT_EQ(cap->TestDevice(), 1);
    EXPECT_EQ(vsound::CallCount("DirectSoundCaptureCreate"), 0u);
    const size_t nBefore = Frames(*cap);
    EXPECT_TRUE(WaitUntil([&] { return Frames(*cap) >= nBefore + 5; }, 3000));
    // The frames follow each other without a gap in their stamps.
    const std::vector<BufRecord> frames = cap->notify.Delivered();
    for (size_t i = 2; i < frames.size(); ++i)
        if (frames[i].nLength > 0 && frames[i - 1].nLength > 0) {
            EXPECT_EQ(frames[i].nSeq - frames[i - 1].nSeq, 200000) << i;
        }
}

TEST_F(DSInRunTest, FailedReinitialisationOfASelectionReturns)
{
    auto cap = Start();
    ASSERT_TRUE(WaitUntil([&] { return Frames(*cap) >= 3; }, 3000));
    vsound::InjectFailure("DirectSoundCaptureCreate", {1, 0, static_cast<int32_t>(0x88780078u)});
    EXPECT_EQ(cap->SelDev(2), 0);
    EXPECT_FALSE(cap->IsRunning());
    EXPECT_EQ(cap->BeforeStopParser(), 0); // does not join again
    vsound::ClearFailures();
    EXPECT_EQ(cap->AfterStartParser(), 0);
    EXPECT_TRUE(cap->IsRunning());
    // The same index again does not re-open.
    vsound::InjectFailure("DirectSoundCaptureCreate", {UINT64_MAX, 1, 0});
    EXPECT_EQ(cap->SelDev(2), 0);
    EXPECT_EQ(vsound::CallCount("DirectSoundCaptureCreate"), 0u);
}

TEST_F(DSInRunTest, RemovedEndpointStopsTheFramesOnly)
{
    CTopoCtx ctx;
    CCountingSink sink;
    ctx.SetEventSink(&sink);
    auto cap = Start();
    cap->SetOwner(&ctx);
    ASSERT_TRUE(WaitUntil([&] { return Frames(*cap) >= 3; }, 3000));
    ASSERT_TRUE(vsound::RemoveEndpoint(u"Microphone"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t nAfter = Frames(*cap);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(Frames(*cap), nAfter + 1);
    EXPECT_EQ(cap->CheckInputDevice(), 0);
    const std::vector<int32_t> codes = sink.Codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 5), codes.end()); // a failed volume read counts as 0
    cap->SetOwner(nullptr);
}

TEST_F(DSInRunTest, HostCallsWhileCapturing)
{
    for (DWORD nVersion : {6u, 10u}) {
        UseVersion(nVersion);
        auto cap = Start();
        std::atomic<bool> bStop{false};
        std::thread host([&] {
            int i = 0;
            while (!bStop) {
                cap->SelDev(1 + (i++ % 2));
                uint32_t nVolume = 0;
                cap->GetDevVolume(&nVolume);
                cap->SetDevVolume(40000);
                uint8_t bMuted = 0;
                cap->GetMuteState(&bMuted);
                bool bBoost = false;
                cap->GetDevMicBoost(&bBoost);
                cap->SetDevMicBoost(true);
                cap->CheckInputDevice();
                cap->TestDevice();
                cap->IsStereoMixSelected();
                cap->SetActive(i % 3 != 0);
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        bStop = true;
        host.join();
        cap->SetActive(true);
        const size_t nBefore = Frames(*cap);
        if (cap->IsRunning()) {
            EXPECT_TRUE(WaitUntil([&] { return Frames(*cap) > nBefore; }, 3000)) << nVersion;
        }
    }
}

} // namespace
} // namespace devtest
