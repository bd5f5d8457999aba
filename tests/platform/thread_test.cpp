/*
 * Runs a thread that records its id and then blocks on an event, so that its handle can be
 * examined both while it runs and after it returns. A second test covers requests that must be
 * refused, including thread calls on a handle that is no thread.
 */
#include <atomic>

#include <gtest/gtest.h>

#include "platform/win/sync.h"
#include "platform/win/thread.h"

namespace {

// Shared with the thread by pointer while it lives on the test's stack, so the thread must have
// ended before the test leaves.
struct Probe {
    HANDLE hGo;
    std::atomic<DWORD> nSeenId{0};
};

DWORD Body(void* pv)
{
    auto* p = static_cast<Probe*>(pv);
    p->nSeenId = GetCurrentThreadId();
    WaitForSingleObject(p->hGo, INFINITE);
    return 42;
}

TEST(Threads, HandleIsSignalledWhenTheRoutineReturns)
{
    Probe probe;
    probe.hGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD nId = 0;
    HANDLE h = CreateThread(nullptr, 0, Body, &probe, 0, &nId);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(nId, 0u);
    EXPECT_EQ(GetThreadId(h), nId);
    EXPECT_NE(nId, GetCurrentThreadId());

    DWORD nCode = 0;
    EXPECT_TRUE(GetExitCodeThread(h, &nCode));
    EXPECT_EQ(nCode, STILL_ACTIVE);
    // The thread cannot finish before hGo is set, so this timeout does not depend on scheduling.
    EXPECT_EQ(WaitForSingleObject(h, 10), WAIT_TIMEOUT);

    // The priority is recorded whether or not the process may apply it.
    EXPECT_TRUE(SetThreadPriority(h, THREAD_PRIORITY_TIME_CRITICAL));
    EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_TIME_CRITICAL);

    SetEvent(probe.hGo);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0); // stays signalled
    EXPECT_TRUE(GetExitCodeThread(h, &nCode));
    // The value Body returned, in place of STILL_ACTIVE.
    EXPECT_EQ(nCode, 42u);
    EXPECT_EQ(probe.nSeenId.load(), nId);
    CloseHandle(h);
    CloseHandle(probe.hGo);
}

TEST(Threads, RefusedRequests)
{
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(CreateThread(nullptr, 0, Body, nullptr, 4 /* suspended */, nullptr), nullptr);
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_FALSE(SetThreadPriority(hEvent, THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetThreadPriority(hEvent), THREAD_PRIORITY_ERROR_RETURN);
    CloseHandle(hEvent);
}

} // namespace
