#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/mm/timer.h"
#include "platform/win/blocked.h"
#include "platform/win/sync.h"
#include "tests/common/testkit.h"

namespace {

// A thread woken by a 20 ms timer: each clock step, once the thread is back in its wait, has run exactly the
// ticks that became due.
TEST(BlockedThreads, ReturnsOnceTheThreadsAreBackInTheirWaits)
{
    testkit::CManualClockScope clock;
    HANDLE hTick = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE hQuit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> nTicks{0};
    std::thread worker([&] {
        HANDLE handles[2] = {hQuit, hTick};
        while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
            Sleep(5); // work that itself waits on the clock: not done until the clock moves
            ++nTicks;
        }
    });
    const MMRESULT nTimer = timeSetEvent(20, 1, reinterpret_cast<LPTIMECALLBACK>(hTick), 0,
                                         TIME_PERIODIC | TIME_CALLBACK_EVENT_SET);
    ASSERT_NE(nTimer, 0u);
    ASSERT_TRUE(platform::WaitForBlockedThreads(1, 5000));
    EXPECT_EQ(nTicks.load(), 0);
    clock.AdvanceMs(20);
    ASSERT_TRUE(platform::WaitForBlockedThreads(1, 5000)); // blocked in its Sleep now
    EXPECT_EQ(nTicks.load(), 0);
    clock.AdvanceMs(5);
    ASSERT_TRUE(platform::WaitForBlockedThreads(1, 5000));
    EXPECT_EQ(nTicks.load(), 1);
    // More threads than there are never block: the helper gives up in real time.
    EXPECT_FALSE(platform::WaitForBlockedThreads(2, 50));
    timeKillEvent(nTimer);
    SetEvent(hQuit);
    worker.join();
    CloseHandle(hTick);
    CloseHandle(hQuit);
}

} // namespace
