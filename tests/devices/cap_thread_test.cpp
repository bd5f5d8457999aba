// The capture thread in real time, woken by a 20 ms multimedia timer, while control calls arrive from another
// thread; and start/stop cycles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/devices/support/scripted_cap.h"
#include "tests/devices/support/wait_until.h"

using devtest::CScriptedCap;
using devtest::WaitUntil;

namespace {

TEST(CapThreadTest, ControlCallsDuringCaptureKeepEveryBlockInItsFormat)
{
    CAudCapBase::ResetProcessStateForTests();
    CScriptedCap cap;
    cap.StartWakeTimer();
    ASSERT_EQ(cap.AfterStartParser(), 0);
    std::atomic<bool> bStop{false};
    std::thread control([&] {
        // The format changes about every 7 ms against a wake every 20 ms, so several changes can
        // fall between two passes and the thread has to cope with skipped formats.
        const int32_t kRates[][2] = {{16000, 1}, {48000, 2}, {44100, 2}, {8000, 1}};
        int i = 0;
        while (!bStop.load()) {
            cap.SetOutputFormat(kRates[i % 4][0], kRates[i % 4][1]);
            cap.SetSoftBoost(i % 2 == 0);
            cap.SetSoftBoostRatio(1.5f);
            int32_t nLevel = 0;
            cap.GetLevel(&nLevel);
            bool bBoost = false;
            cap.GetSoftBoost(&bBoost);
            ++i;
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });
    EXPECT_TRUE(WaitUntil([&] { return cap.notify.Delivered().size() >= 12; }, 3000));
    // The control thread ends before the stop, so no format call meets a node that is being
    // stopped.
    bStop = true;
    control.join();
    cap.BeforeStopParser();
    EXPECT_EQ(cap.FormatMismatches(), 0);
    int32_t nFrame = 0;
    // Follows the stream as a receiver would: a block with a type sets the expected size, such as
    // 44100 / 50 * 2 * 2 = 3528 bytes, and later blocks must keep to it. A block ahead of the
    // first type fails against 0.
    for (const auto& b : cap.notify.Delivered()) {
        if (b.nFlags & DBF_EOS) continue;
        if (b.nFlags & DBF_ST) nFrame = b.nTypeRate / 50 * b.nTypeChannels * 2;
        EXPECT_EQ(b.nLength, nFrame);
    }
}

TEST(CapThreadTest, StartStopCycles)
{
    CAudCapBase::ResetProcessStateForTests();
    CScriptedCap cap;
    cap.StartWakeTimer();
    for (int i = 0; i < 5; ++i) {
        const size_t nBefore = cap.notify.Delivered().size();
        ASSERT_EQ(cap.AfterStartParser(), 0);
        EXPECT_EQ(cap.AfterStartParser(), 0) << "a second start while running does nothing";
        // Waits for at least two new buffers, so each cycle really captures before it is stopped.
        EXPECT_TRUE(WaitUntil([&] { return cap.notify.Delivered().size() > nBefore + 1; }, 2000));
        EXPECT_EQ(cap.BeforeStopParser(), 0);
        EXPECT_EQ(cap.IsRunning(), 0);
    }
    const auto calls = cap.Calls();
    // Ten start calls but five Inits: the second call of each cycle never reached the device.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Init"), 5);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Uninit"), 5);
}

} // namespace
