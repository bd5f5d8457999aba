#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/blocked.h"
#include "platform/win/clock.h"
#include "platform/win/sync.h"
#include "tests/common/testkit.h"

namespace {

struct EventCase {
    bool bManual;
    bool bInitial;
    bool bResetFirst;
    DWORD nFirst;
    DWORD nSecond;
};

TEST(Events, AutoAndManualReset)
{
    const EventCase cases[] = {
        {false, true, false, WAIT_OBJECT_0, WAIT_TIMEOUT},  // auto-reset: one wait consumes the signal
        {true, true, false, WAIT_OBJECT_0, WAIT_OBJECT_0},  // manual-reset: stays set
        {true, true, true, WAIT_TIMEOUT, WAIT_TIMEOUT},     // until reset
        {false, false, false, WAIT_TIMEOUT, WAIT_TIMEOUT},  // created clear
    };
    for (const auto& c : cases) {
        HANDLE h = CreateEventW(nullptr, c.bManual, c.bInitial, nullptr);
        ASSERT_NE(h, nullptr);
        if (c.bResetFirst) ResetEvent(h);
        EXPECT_EQ(WaitForSingleObject(h, 0), c.nFirst) << c.bManual << c.bInitial << c.bResetFirst;
        EXPECT_EQ(WaitForSingleObject(h, 0), c.nSecond) << c.bManual << c.bInitial << c.bResetFirst;
        CloseHandle(h);
    }
}

TEST(Events, NamedEventsAreRefusedHere)
{
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"Global\\x"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // An empty name is no name.
    HANDLE h = CreateEventA(nullptr, FALSE, FALSE, "");
    EXPECT_NE(h, nullptr);
    CloseHandle(h);
}

TEST(Waits, SeveralObjectsReportTheLowestSignalledAndConsumeOnlyIt)
{
    HANDLE h[3];
    for (auto& x : h) x = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    SetEvent(h[2]);
    SetEvent(h[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_TIMEOUT);

    // Waiting for all of them takes all or nothing.
    SetEvent(h[0]);
    SetEvent(h[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, h, TRUE, 0), WAIT_TIMEOUT);
    SetEvent(h[2]);
    EXPECT_EQ(WaitForMultipleObjects(3, h, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_TIMEOUT);
    for (auto& x : h) CloseHandle(x);
}

TEST(Waits, BadArgumentsFail)
{
    HANDLE hNull = nullptr;
    HANDLE h = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE two[2] = {h, nullptr};
    EXPECT_EQ(WaitForSingleObject(hNull, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(0, &h, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(65, &h, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(2, two, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(CloseHandle(nullptr), FALSE);
    // The failed waits consumed nothing.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    CloseHandle(h);
}

TEST(Waits, AnotherThreadWakesAnInfiniteWait)
{
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE hSem = CreateSemaphoreW(nullptr, 0, 10, nullptr);
    std::atomic<DWORD> nResult{0xDEAD};
    std::thread waiter([&] {
        HANDLE h[2] = {hEvent, hSem};
        nResult = WaitForMultipleObjects(2, h, FALSE, INFINITE);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(nResult.load(), 0xDEADu);
    ReleaseSemaphore(hSem, 1, nullptr);
    waiter.join();
    EXPECT_EQ(nResult.load(), WAIT_OBJECT_0 + 1);
    CloseHandle(hEvent);
    CloseHandle(hSem);
}

TEST(Waits, TimeOutOnTheRealClock)
{
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const DWORD nStart = timeGetTime();
    EXPECT_EQ(WaitForSingleObject(h, 30), WAIT_TIMEOUT);
    EXPECT_GE(timeGetTime() - nStart, 30u);
    CloseHandle(h);
}

TEST(Waits, TimeOutFollowsTheManualClock)
{
    testkit::CManualClockScope clock;
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> bDone{false};
    // The clock moves only in 10 ms steps from this thread, so the wait must end exactly when 100 ms have passed.
    std::thread mover([&] {
        while (!bDone) {
            clock.AdvanceMs(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const int64_t nStart = platform::ClockNow100ns();
    EXPECT_EQ(WaitForSingleObject(h, 100), WAIT_TIMEOUT);
    const int64_t nWaited = platform::ClockNow100ns() - nStart;
    bDone = true;
    mover.join();
    EXPECT_GE(nWaited, 100 * 10000);
    CloseHandle(h);
}

TEST(Waits, SleepFollowsTheManualClock)
{
    testkit::CManualClockScope clock;
    std::atomic<bool> bWoke{false};
    std::thread sleeper([&] {
        Sleep(50);
        bWoke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    clock.AdvanceMs(40);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(bWoke.load());
    // Keep moving until it wakes: it may have read the clock after the first step.
    while (!bWoke) {
        clock.AdvanceMs(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sleeper.join();
}

TEST(Semaphores, CountAndMaximum)
{
    EXPECT_EQ(CreateSemaphoreW(nullptr, 3, 2, nullptr), nullptr);
    EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 0, nullptr), nullptr);
    EXPECT_EQ(CreateSemaphoreW(nullptr, -1, 2, nullptr), nullptr);

    HANDLE h = CreateSemaphoreW(nullptr, 1, 3, nullptr);
    ASSERT_NE(h, nullptr);
    LONG nPrev = -1;
    EXPECT_TRUE(ReleaseSemaphore(h, 2, &nPrev));
    EXPECT_EQ(nPrev, 1);
    EXPECT_FALSE(ReleaseSemaphore(h, 1, &nPrev));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_FALSE(ReleaseSemaphore(h, 0, nullptr));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    // An event call on a semaphore is refused.
    EXPECT_FALSE(SetEvent(h));
    CloseHandle(h);
}

// Waits for all of several objects take all of them or none, also while other threads wait on the same objects
// in the other order or for one of them alone; no unit is lost, none is taken twice, and nothing deadlocks.
TEST(Waits, WaitingForAllTakesAllOrNothingUnderContention)
{
    constexpr int kRounds = 2000;
    HANDLE a = CreateSemaphoreW(nullptr, 0, 1 << 20, nullptr);
    HANDLE b = CreateSemaphoreW(nullptr, 0, 1 << 20, nullptr);
    const HANDLE ab[2] = {a, b};
    const HANDLE ba[2] = {b, a};
    std::atomic<int> nTimeouts{0};
    auto waitAll = [&](const HANDLE* pHandles) {
        for (int i = 0; i < kRounds; ++i)
            if (WaitForMultipleObjects(2, pHandles, TRUE, 10000) != WAIT_OBJECT_0) ++nTimeouts;
    };
    std::thread allAB(waitAll, ab);
    std::thread allBA(waitAll, ba);
    // Takes b alone; the two wait-all threads need one b each per round as well.
    std::thread onlyB([&] {
        for (int i = 0; i < kRounds; ++i)
            if (WaitForSingleObject(b, 10000) != WAIT_OBJECT_0) ++nTimeouts;
    });
    for (int i = 0; i < kRounds; ++i) {
        ReleaseSemaphore(b, 3, nullptr);
        ReleaseSemaphore(a, 2, nullptr);
    }
    allAB.join();
    allBA.join();
    onlyB.join();
    EXPECT_EQ(nTimeouts.load(), 0);
    // Every unit released was taken exactly once.
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
    CloseHandle(a);
    CloseHandle(b);
}

// Threads that each wait on an event of their own, set from another thread at the same time, all wake.
TEST(Waits, EveryWaiterOnItsOwnEventWakesWhenItIsSet)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    HANDLE events[kThreads];
    HANDLE done = CreateSemaphoreW(nullptr, 0, kThreads * kRounds, nullptr);
    for (HANDLE& h : events) h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                WaitForSingleObject(events[t], INFINITE);
                ReleaseSemaphore(done, 1, nullptr);
            }
        });
    }
    int nWoken = 0;
    for (int i = 0; i < kRounds; ++i) {
        for (HANDLE h : events) SetEvent(h);
        for (int t = 0; t < kThreads; ++t)
            if (WaitForSingleObject(done, 10000) == WAIT_OBJECT_0) ++nWoken;
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(nWoken, kThreads * kRounds);
    for (HANDLE h : events) CloseHandle(h);
    CloseHandle(done);
}

// Signalling wakes a waiter only after the object's lock is left. The woken waiter may then close the last handle
// at once, while the signalling call is still returning: that call must not touch the object any more (the
// sanitizers see it when it does).
TEST(Waits, AWokenWaiterMayCloseTheLastHandleAtOnce)
{
    for (bool bSemaphore : {false, true}) {
        SCOPED_TRACE(bSemaphore ? "semaphore" : "event");
        for (int i = 0; i < 300; ++i) {
            HANDLE h = bSemaphore ? CreateSemaphoreW(nullptr, 0, 1, nullptr) : CreateEventW(nullptr, FALSE, FALSE, nullptr);
            ASSERT_NE(h, nullptr);
            std::atomic<bool> bWaiting{false};
            std::thread waiter([&] {
                bWaiting = true;
                EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
                CloseHandle(h); // the only handle
            });
            while (!bWaiting) std::this_thread::yield();
            if (i % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200)); // blocked, or not yet
            if (bSemaphore)
                EXPECT_TRUE(ReleaseSemaphore(h, 1, nullptr));
            else
                EXPECT_TRUE(SetEvent(h));
            waiter.join();
        }
    }
}

// One signal wakes every waiter it satisfies, also more waiters than a waker keeps room for before the lock is
// left; and a pair of threads handing a turn back and forth never loses a wake-up.
TEST(Waits, EveryWaiterASignalSatisfiesWakesAndNoWakeUpIsLost)
{
    constexpr int kWaiters = 24;
    for (bool bSemaphore : {false, true}) {
        SCOPED_TRACE(bSemaphore ? "semaphore released 24" : "manual-reset event");
        HANDLE h = bSemaphore ? CreateSemaphoreW(nullptr, 0, kWaiters, nullptr) : CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<int> nWoken{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < kWaiters; ++i)
            waiters.emplace_back([&] {
                if (WaitForSingleObject(h, 10000) == WAIT_OBJECT_0) ++nWoken;
            });
        ASSERT_TRUE(platform::WaitForBlockedThreads(kWaiters, 10000));
        if (bSemaphore)
            ReleaseSemaphore(h, kWaiters, nullptr);
        else
            SetEvent(h);
        for (auto& t : waiters) t.join();
        EXPECT_EQ(nWoken.load(), kWaiters);
        CloseHandle(h);
    }

    HANDLE turns[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    constexpr int kRounds = 20000;
    std::atomic<int> nMissed{0};
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (WaitForSingleObject(turns[0], 10000) != WAIT_OBJECT_0) ++nMissed;
            SetEvent(turns[1]);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        SetEvent(turns[0]);
        if (WaitForSingleObject(turns[1], 10000) != WAIT_OBJECT_0) ++nMissed;
    }
    other.join();
    EXPECT_EQ(nMissed.load(), 0);
    for (HANDLE t : turns) CloseHandle(t);
}

TEST(Handles, ClosingDuringAWaitKeepsTheObjectAlive)
{
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<DWORD> nResult{0xDEAD};
    std::thread waiter([&] { nResult = WaitForSingleObject(h, 1000); });
    // Closed only once the wait holds it: a handle closed before the wait began is gone, as on any system.
    ASSERT_TRUE(platform::WaitForBlockedThreads(1, 10000));
    CloseHandle(h);
    waiter.join();
    EXPECT_EQ(nResult.load(), WAIT_TIMEOUT);
}

TEST(CriticalSection, RecursiveOnItsThreadExclusiveAcrossThreads)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    BOOL bOther = TRUE;
    std::thread([&] { bOther = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(bOther);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread([&] {
        bOther = TryEnterCriticalSection(&cs);
        if (bOther) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(bOther);
    DeleteCriticalSection(&cs);
}

} // namespace
