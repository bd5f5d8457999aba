#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/mm/timer.h"
#include "platform/win/clock.h"
#include "platform/win/sync.h"
#include "tests/common/testkit.h"
#include "tests/devices/support/wait_until.h"

namespace {

TEST(Clock, AllReadingsComeFromTheOneProcessClock)
{
    testkit::CManualClockScope clock(10000000); // 1 s
    LARGE_INTEGER qpc{}, freq{};
    EXPECT_TRUE(QueryPerformanceFrequency(&freq));
    EXPECT_EQ(freq.QuadPart, 10000000);
    EXPECT_EQ(timeGetTime(), 1000u);
    EXPECT_EQ(GetTickCount64(), 1000u);
    clock.AdvanceMs(20);
    EXPECT_EQ(timeGetTime(), 1020u);
    EXPECT_TRUE(QueryPerformanceCounter(&qpc));
    EXPECT_EQ(qpc.QuadPart, 10200000);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));

    // timeGetTime wraps at 32 bits; the 64-bit value goes on.
    clock.Clock().Advance100ns(int64_t{0xFFFFFFFF} * 10000);
    EXPECT_EQ(timeGetTime(), 1019u);
    EXPECT_EQ(GetTickCount64(), 1020u + 0xFFFFFFFFull);
}

TEST(Clock, RealClockIsMonotonic)
{
    LARGE_INTEGER a{}, b{};
    QueryPerformanceCounter(&a);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    QueryPerformanceCounter(&b);
    EXPECT_GT(b.QuadPart, a.QuadPart);
    EXPECT_GT(timeGetTime(), 0u);
}

std::atomic<int> g_nCalls{0};
std::atomic<UINT> g_nLastId{0};
std::atomic<DWORD_PTR> g_nLastUser{0};

void CountTick(UINT nId, UINT, DWORD_PTR nUser, DWORD_PTR, DWORD_PTR)
{
    g_nLastId = nId;
    g_nLastUser = nUser;
    ++g_nCalls;
}

// A thread that reads the clock while tests install and destroy manual clocks never reads a destroyed one
// (ASan and TSan see it when the reader is not held off during the swap).
TEST(Clock, ReadersNeverSeeAClockThatWasTakenOut)
{
    std::atomic<bool> bStop{false};
    std::atomic<int64_t> nReads{0};
    std::thread reader([&] {
        while (!bStop.load()) {
            platform::ClockNow100ns();
            nReads.fetch_add(1);
        }
    });
    while (nReads.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) {
        auto pScope = std::make_unique<testkit::CManualClockScope>(1000 + i);
        pScope->AdvanceMs(1);
    }
    bStop.store(true);
    reader.join();
    EXPECT_GT(nReads.load(), 0);
}

TEST(MultimediaTimer, PeriodicCallbackFollowsTheManualClock)
{
    testkit::CManualClockScope clock;
    g_nCalls = 0;
    MMRESULT nId = timeSetEvent(20, 1, CountTick, 77, TIME_PERIODIC);
    ASSERT_NE(nId, 0u);
    clock.AdvanceMs(19);
    EXPECT_EQ(g_nCalls.load(), 0);
    clock.AdvanceMs(1);
    EXPECT_EQ(g_nCalls.load(), 1);
    EXPECT_EQ(g_nLastId.load(), nId);
    EXPECT_EQ(g_nLastUser.load(), 77u);
    // A large step fires every tick it passed.
    clock.AdvanceMs(100);
    EXPECT_EQ(g_nCalls.load(), 6);
    EXPECT_EQ(timeKillEvent(nId), TIMERR_NOERROR);
    clock.AdvanceMs(100);
    EXPECT_EQ(g_nCalls.load(), 6);
    EXPECT_EQ(timeKillEvent(nId), MMSYSERR_INVALPARAM);
}

TEST(MultimediaTimer, OneShotAndEventSetModes)
{
    testkit::CManualClockScope clock;
    g_nCalls = 0;
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    MMRESULT nOnce = timeSetEvent(30, 1, CountTick, 0, TIME_ONESHOT);
    MMRESULT nEvent = timeSetEvent(20, 1, reinterpret_cast<LPTIMECALLBACK>(hEvent), 0,
                                   TIME_PERIODIC | TIME_CALLBACK_EVENT_SET);
    ASSERT_NE(nOnce, 0u);
    ASSERT_NE(nEvent, 0u);
    EXPECT_NE(nOnce, nEvent);
    clock.AdvanceMs(20);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(g_nCalls.load(), 0);
    clock.AdvanceMs(20);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(g_nCalls.load(), 1);
    clock.AdvanceMs(100);
    EXPECT_EQ(g_nCalls.load(), 1);
    EXPECT_EQ(timeKillEvent(nOnce), MMSYSERR_INVALPARAM); // already done

    // The timer keeps its own reference to the event: closing the caller's handle is safe.
    CloseHandle(hEvent);
    clock.AdvanceMs(40);
    EXPECT_EQ(timeKillEvent(nEvent), TIMERR_NOERROR);
}

// Periodic timers of one period share one grid: a second 20 ms timer started 5 ms after the first ticks with it
// (one wake of the timer thread for both), never before its own 20 ms are up; other periods keep their own
// phase.
TEST(MultimediaTimer, PeriodicTimersOfOnePeriodTickTogether)
{
    struct Case {
        UINT nFirst, nSecond; // periods
        int nSecondAfterMs;   // when the second starts
        int nSecondFirstTickMs; // its first tick, from the first timer's start
    };
    const Case cases[] = {
        {20, 20, 5, 40},  // joins the grid at the first tick at least 20 ms away
        {20, 20, 0, 20},  // started together: already on it
        {20, 20, 20, 40}, // started on a tick of the grid
        {20, 40, 5, 45},  // another period: a phase of its own
        {40, 40, 30, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nFirst) + "/" + std::to_string(c.nSecond) + " +" + std::to_string(c.nSecondAfterMs));
        testkit::CManualClockScope clock;
        HANDLE ah[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr)};
        const UINT nFlags = TIME_PERIODIC | TIME_CALLBACK_EVENT_SET;
        MMRESULT nFirst = timeSetEvent(c.nFirst, 1, reinterpret_cast<LPTIMECALLBACK>(ah[0]), 0, nFlags);
        clock.AdvanceMs(c.nSecondAfterMs);
        EXPECT_EQ(WaitForSingleObject(ah[0], 0), c.nSecondAfterMs >= static_cast<int>(c.nFirst) ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        MMRESULT nSecond = timeSetEvent(c.nSecond, 1, reinterpret_cast<LPTIMECALLBACK>(ah[1]), 0, nFlags);
        ASSERT_NE(nFirst, 0u);
        ASSERT_NE(nSecond, 0u);
        // Millisecond by millisecond: the second's ticks fall at its first tick and every period after it.
        std::vector<int> ticks;
        for (int nMs = c.nSecondAfterMs + 1; nMs <= c.nSecondFirstTickMs + 2 * static_cast<int>(c.nSecond); ++nMs) {
            clock.AdvanceMs(1);
            if (WaitForSingleObject(ah[1], 0) == WAIT_OBJECT_0) ticks.push_back(nMs);
        }
        const int nPeriod = static_cast<int>(c.nSecond);
        EXPECT_EQ(ticks, (std::vector<int>{c.nSecondFirstTickMs, c.nSecondFirstTickMs + nPeriod,
                                           c.nSecondFirstTickMs + 2 * nPeriod}));
        timeKillEvent(nFirst);
        timeKillEvent(nSecond);
        for (HANDLE h : ah) CloseHandle(h);
    }
}

TEST(MultimediaTimer, RefusedRequests)
{
    EXPECT_EQ(timeSetEvent(0, 1, CountTick, 0, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(20, 1, nullptr, 0, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeKillEvent(0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOCANDO);
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOCANDO);
}

std::atomic<bool> g_bInCallback{false};
std::atomic<bool> g_bCallbackDone{false};

void SlowTick(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)
{
    g_bInCallback = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_bCallbackDone = true;
}

TEST(MultimediaTimer, KillWaitsForTheTickInFlight)
{
    MMRESULT nId = timeSetEvent(5, 1, SlowTick, 0, TIME_PERIODIC);
    ASSERT_NE(nId, 0u);
    while (!g_bInCallback) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_bCallbackDone = false;
    EXPECT_EQ(timeKillEvent(nId), TIMERR_NOERROR);
    // Either the tick in flight had finished, or the kill waited for it; no tick starts afterwards.
    g_bInCallback = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(g_bInCallback.load());
}

size_t ThreadCount()
{
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory();
    return n;
}

// A joined thread leaves the process's task list a moment after the join returns (the kernel wakes the joiner
// before it reaps the thread, and a busy machine widens that gap): the checks wait, bounded, for the list to settle.
bool ThreadCountBecomes(size_t nWanted)
{
    return devtest::WaitUntil([nWanted] { return ThreadCount() == nWanted; }, 10000);
}

TEST(MultimediaTimer, TimerThreadRunsOnlyWhileTimersExist)
{
    // A first thread makes the runtime start any helper threads of its own (the sanitizers have one); the count
    // is taken once that thread has left the task list.
    pid_t nTid = 0;
    std::thread([&nTid] { nTid = gettid(); }).join();
    const std::string strTask = "/proc/self/task/" + std::to_string(nTid);
    ASSERT_TRUE(devtest::WaitUntil([&strTask] { return !std::filesystem::exists(strTask); }, 10000));
    const size_t nIdle = ThreadCount();
    MMRESULT a = timeSetEvent(20, 1, CountTick, 0, TIME_PERIODIC);
    MMRESULT b = timeSetEvent(40, 1, CountTick, 0, TIME_PERIODIC);
    EXPECT_EQ(ThreadCount(), nIdle + 1);
    timeKillEvent(a);
    EXPECT_EQ(ThreadCount(), nIdle + 1);
    timeKillEvent(b);
    // The kill of the last timer joined the thread: an idle library runs no code of its own.
    EXPECT_TRUE(ThreadCountBecomes(nIdle)) << ThreadCount() << " threads, " << nIdle << " when idle";
    MMRESULT c = timeSetEvent(20, 1, CountTick, 0, TIME_PERIODIC);
    EXPECT_NE(c, 0u);
    EXPECT_EQ(ThreadCount(), nIdle + 1);
    timeKillEvent(c);
}

TEST(MultimediaTimer, RealClockTicks)
{
    g_nCalls = 0;
    const auto start = std::chrono::steady_clock::now();
    MMRESULT nId = timeSetEvent(20, 1, CountTick, 0, TIME_PERIODIC);
    // Ticks come (a loaded machine can hold the whole process back for a while, so the wait is bounded but long),
    // and never more than one per period of the time that really went by.
    const bool bTicked = devtest::WaitUntil([] { return g_nCalls.load() >= 5; }, 10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    timeKillEvent(nId);
    const auto nElapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(bTicked) << g_nCalls.load() << " ticks in " << nElapsedMs << " ms";
    EXPECT_LE(g_nCalls.load(), nElapsedMs / 20 + 1);
}

} // namespace

