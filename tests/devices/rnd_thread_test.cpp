// The render thread in real time on the shared 20 ms timer, while control calls arrive from another thread;
// start/stop cycles; a device that cannot start inside the thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/devices/support/scripted_rnd.h"
#include "tests/devices/support/wait_until.h"

using devtest::CScriptedRnd;
using devtest::PullAnswer;
using devtest::WaitUntil;

namespace {

TEST(RndThreadTest, ControlCallsDuringPlayback)
{
    CAudRndBase::ResetProcessStateForTests();
    CScriptedRnd rnd;
    rnd.bUseSharedTimer = true;
    rnd.LinkPull();
    rnd.notify.pullDefault = PullAnswer{0, 3840};
    ASSERT_EQ(rnd.AfterStartParser(), 0);
    std::atomic<bool> bStop{false};
    std::thread control([&] {
        uint32_t nVolume = 1000;
        while (!bStop.load()) {
            RenderStat stat{};
            rnd.GetStat(&stat);
            rnd.SetVolume(nVolume);
            nVolume = (nVolume * 7) % 655000;
            int64_t nClock = 0;
            rnd.GetClockTime(&nClock);
            int32_t nLevel = 0;
            rnd.GetLevel(&nLevel);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    EXPECT_TRUE(WaitUntil([&] { return rnd.RealWrites() >= 15; }, 3000));
    bStop = true;
    control.join();
    EXPECT_EQ(rnd.BeforeStopParser(), 0);
    EXPECT_EQ(rnd.GetState(), RND_STOPPED);
    EXPECT_EQ(rnd.IsRunning(), 0);
}

TEST(RndThreadTest, StartStopCycles)
{
    CAudRndBase::ResetProcessStateForTests();
    CScriptedRnd rnd;
    rnd.bUseSharedTimer = true;
    rnd.LinkPull();
    rnd.notify.pullDefault = PullAnswer{0, 3840};
    for (int i = 0; i < 4; ++i) {
        const int32_t nBefore = rnd.RealWrites();
        ASSERT_EQ(rnd.AfterStartParser(), 0);
        EXPECT_TRUE(WaitUntil([&] { return rnd.RealWrites() > nBefore; }, 2000));
        EXPECT_EQ(rnd.BeforeStopParser(), 0);
        EXPECT_EQ(rnd.GetState(), RND_STOPPED);
    }
    EXPECT_EQ(rnd.nStartCalls.load(), 4);
    EXPECT_EQ(rnd.nStopCalls.load(), 4);
}

TEST(RndThreadTest, DeviceThatCannotStartEndsTheThread)
{
    CAudRndBase::ResetProcessStateForTests();
    CScriptedRnd rnd;
    rnd.LinkPull();
    rnd.nStartResult = -2;
    ASSERT_EQ(rnd.AfterStartParser(), 0);
    EXPECT_TRUE(WaitUntil([&] { return rnd.nStartCalls.load() == 1 && rnd.GetState() == RND_STOPPED; }, 2000));
    EXPECT_EQ(rnd.IsRunning(), 1);
    EXPECT_EQ(rnd.BeforeStopParser(), 0);
    EXPECT_EQ(rnd.IsRunning(), 0);
}

TEST(RndThreadTest, PushModeEndsByItselfAfterEndOfStream)
{
    CAudRndBase::ResetProcessStateForTests();
    CScriptedRnd rnd;
    rnd.SetInputMode(0, LINK_MODE_PUSH);
    ASSERT_EQ(rnd.StartParser(), 0);
    for (int i = 0; i < 8; ++i) {
        CDatBuf* p = devtest::NewBuffer(3840);
        rnd.ProcessInput(0, p);
        p->Release();
    }
    CDatBuf* pEos = devtest::NewBuffer(0);
    pEos->SetFlags(DBF_EOS);
    rnd.ProcessInput(0, pEos);
    pEos->Release();
    EXPECT_TRUE(WaitUntil([&] { return rnd.nStopCalls.load() == 1; }, 4000));
    EXPECT_EQ(rnd.GetState(), RND_STOPPED);
    EXPECT_EQ(rnd.StopParser(), 0);
}

} // namespace
