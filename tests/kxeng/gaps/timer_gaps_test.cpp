// The shared 20 ms timer's lifetime and long periods, and the kernel layer's wait-all, time-out, creation and
// handle-count corners.
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comp/libKXEng/base/mms_timer.h"
#include "platform/win/kobject.h"
#include "platform/win/sync.h"
#include "tests/common/testkit.h"

namespace {

bool IsSet(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

// Which of the next nTicks 20 ms ticks set the client's event.
std::vector<bool> Ticks(testkit::CManualClockScope& clock, const CMMSTimer& client, int nTicks)
{
    std::vector<bool> seen;
    for (int i = 0; i < nTicks; ++i) {
        clock.AdvanceMs(20);
        seen.push_back(IsSet(client.GetEvent()));
    }
    return seen;
}

// The multimedia timer thread runs exactly while a timer is alive, so the thread count shows a live timer.
size_t ThreadCount()
{
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory();
    return n;
}

// After the last client leaves no multimedia timer is alive, and registering again starts one timer, not two
// (two would tick the shared count twice per 20 ms and set a 40 ms client on every tick).
TEST(SharedTimerGaps, LastUnregisterLeavesNoTimerAndARestartStartsOne)
{
    testkit::CManualClockScope clock;
    std::thread([] {}).join(); // the runtime's own helper threads, if any, start here
    const size_t nIdle = ThreadCount();
    for (int nRound = 0; nRound < 2; ++nRound) {
        SCOPED_TRACE(nRound);
        CMMSTimer a, b;
        ASSERT_EQ(a.Register(20), 1);
        ASSERT_EQ(b.Register(40), 1);
        EXPECT_EQ(ThreadCount(), nIdle + 1);
        // Every other tick, in whatever phase the shared tick count has reached.
        const std::vector<bool> seen = Ticks(clock, b, 4);
        EXPECT_TRUE(seen == (std::vector<bool>{false, true, false, true}) ||
                    seen == (std::vector<bool>{true, false, true, false}));
        a.Unregister();
        b.Unregister();
        EXPECT_FALSE(CMMSTimer::IsSharedTimerRunning());
        EXPECT_EQ(ThreadCount(), nIdle);
    }
}

// A 400 ms client is set on every 20th tick only. The shared tick count runs on across tests in one process, so
// the first wake may come on any of the first 20 ticks.
TEST(SharedTimerGaps, FourHundredMsFiresEveryTwentiethTick)
{
    testkit::CManualClockScope clock;
    CMMSTimer client;
    ASSERT_EQ(client.Register(400), 1);
    const std::vector<bool> seen = Ticks(clock, client, 60);
    std::vector<int> wakes;
    for (int i = 0; i < static_cast<int>(seen.size()); ++i)
        if (seen[i]) wakes.push_back(i);
    ASSERT_EQ(wakes.size(), 3u);
    EXPECT_LT(wakes[0], 20);
    EXPECT_EQ(wakes[1] - wakes[0], 20);
    EXPECT_EQ(wakes[2] - wakes[1], 20);
}

// Wait-all needs every object: with only the second of two events set it times out and consumes nothing.
TEST(KernelGaps, WaitAllWithOnlyTheSecondSetTimesOut)
{
    HANDLE ah[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, TRUE, nullptr)};
    EXPECT_EQ(WaitForMultipleObjects(2, ah, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(2, ah, TRUE, 5), WAIT_TIMEOUT); // after blocking once
    EXPECT_TRUE(IsSet(ah[1]));
    SetEvent(ah[0]);
    SetEvent(ah[1]);
    EXPECT_EQ(WaitForMultipleObjects(2, ah, TRUE, 0), WAIT_OBJECT_0);
    for (HANDLE h : ah) CloseHandle(h);
}

// A wait that timed out has left every object's list of waiters: a later SetEvent must not reach its frame,
// which is gone.
TEST(KernelGaps, TimedOutWaiterLeavesTheObjectsList)
{
    HANDLE ah[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    EXPECT_EQ(WaitForSingleObject(ah[0], 5), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(2, ah, FALSE, 5), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(2, ah, TRUE, 5), WAIT_TIMEOUT);
    for (HANDLE h : ah) {
        {
            platform::kernel::CObject* pObject = platform::kernel::FromHandle(h);
            std::lock_guard<std::mutex> guard(pObject->m_lock);
            EXPECT_FALSE(pObject->HasWaiters());
        }
        SetEvent(h);
        EXPECT_TRUE(IsSet(h));
        CloseHandle(h);
    }
}

// The limits themselves are allowed: a semaphore created full, and a wait on MAXIMUM_WAIT_OBJECTS handles.
TEST(KernelGaps, FullSemaphoreAndTheLargestWait)
{
    HANDLE hSem = CreateSemaphoreW(nullptr, 2, 2, nullptr);
    ASSERT_NE(hSem, nullptr);
    EXPECT_EQ(WaitForSingleObject(hSem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(hSem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(hSem, 0), WAIT_TIMEOUT);
    CloseHandle(hSem);

    std::vector<HANDLE> handles(MAXIMUM_WAIT_OBJECTS + 1);
    for (HANDLE& h : handles) h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetEvent(handles[MAXIMUM_WAIT_OBJECTS - 1]);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, handles.data(), FALSE, 0),
              WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, handles.data(), FALSE, 0), WAIT_FAILED);
    for (HANDLE h : handles) CloseHandle(h);
}

} // namespace
