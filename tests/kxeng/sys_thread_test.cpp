#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "comp/libKXEng/base/sys_thread.h"
#include "platform/win/com.h"
#include "platform/win/sync.h"
#include "tests/common/testkit.h"

namespace {

// A thread body that runs until its release event is set.
class CGatedThread : public CSysThread {
public:
    CGatedThread() : m_hRelease(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~CGatedThread() override
    {
        SetEvent(m_hRelease);
        StopThread();
        CloseHandle(m_hRelease);
    }
    HANDLE m_hRelease;
    std::atomic<int> m_nStarted{0};
    std::atomic<int> m_nEnded{0};
    std::atomic<int> m_nComCount{-1};

protected:
    DWORD SysThreadProc() override
    {
        m_nComCount = platform::ComInitCount();
        ++m_nStarted;
        WaitForSingleObject(m_hRelease, INFINITE);
        ++m_nEnded;
        return 7;
    }
};

TEST(SysThread, StopJoinsTheBodyWhichRunsWithCom)
{
    CGatedThread t;
    ASSERT_EQ(t.StartThread(), 0);
    ASSERT_NE(t.GetThreadHandle(), nullptr);
    SetEvent(t.m_hRelease);
    t.StopThread();
    EXPECT_EQ(t.GetThreadHandle(), nullptr);
    EXPECT_EQ(t.m_nEnded.load(), 1);
    EXPECT_EQ(t.m_nComCount.load(), 1);
}

TEST(SysThread, StartWhileTheOldThreadRunsWaitsForItFirst)
{
    CGatedThread t;
    ASSERT_EQ(t.StartThread(), 0);
    while (t.m_nStarted == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::atomic<bool> bRestarted{false};
    std::thread restarter([&] {
        EXPECT_EQ(t.StartThread(), 0);
        bRestarted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bRestarted.load());
    EXPECT_EQ(t.m_nEnded.load(), 0);

    SetEvent(t.m_hRelease);
    restarter.join();
    // The first body ended before the second started; the second sees the open gate and ends too.
    EXPECT_GE(t.m_nEnded.load(), 1);
    t.StopThread();
    EXPECT_EQ(t.m_nStarted.load(), 2);
    EXPECT_EQ(t.m_nEnded.load(), 2);
}

DWORD Callback(void* pv)
{
    static_cast<std::atomic<int>*>(pv)->fetch_add(1);
    return 0;
}

TEST(SysThread, DefaultBodyRunsTheCallback)
{
    std::atomic<int> nCalls{0};
    CSysThread t;
    ASSERT_EQ(t.StartThread(Callback, &nCalls), 0);
    t.StopThread();
    EXPECT_EQ(nCalls.load(), 1);
    // Without a callback the default body just returns.
    ASSERT_EQ(t.StartThread(), 0);
    t.StopThread();
    EXPECT_EQ(nCalls.load(), 1);
}

TEST(SysThread, OverdueThreadIsReportedAndStillAwaited)
{
    testkit::CManualClockScope clock;
    testkit::CDebugOutputCapture capture;
    CGatedThread t;
    ASSERT_EQ(t.StartThread(), 0);
    std::atomic<bool> bStopped{false};
    std::thread stopper([&] {
        t.StopThread();
        bStopped = true;
    });
    // Past the time limit the stop logs and keeps waiting: the body is never cut off.
    while (capture.Joined().find("[Error][CSysThread][StopThread]") == std::string::npos) {
        clock.AdvanceMs(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(bStopped.load());
    EXPECT_EQ(t.m_nEnded.load(), 0);
    SetEvent(t.m_hRelease);
    stopper.join();
    EXPECT_EQ(t.m_nEnded.load(), 1);
}

class CSelfStopper : public CSysThread {
public:
    CSelfStopper() : m_hGo(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~CSelfStopper() override
    {
        StopThread();
        CloseHandle(m_hGo);
    }
    HANDLE m_hGo;
    std::atomic<bool> m_bDone{false};

protected:
    DWORD SysThreadProc() override
    {
        WaitForSingleObject(m_hGo, INFINITE); // until StartThread has stored the handle
        StopThread();                         // must not wait for itself
        m_bDone = true;
        return 0;
    }
};

TEST(SysThread, StopFromItsOwnThreadDoesNotHangAndLeavesTheJoinToTheOwner)
{
    CSelfStopper t;
    ASSERT_EQ(t.StartThread(), 0);
    SetEvent(t.m_hGo);
    while (!t.m_bDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The self-stop only marked the stop: the owner still has the thread to wait for.
    EXPECT_TRUE(t.IsStopRequested());
    EXPECT_NE(t.GetThreadHandle(), nullptr);
    t.StopThread();
    EXPECT_EQ(t.GetThreadHandle(), nullptr);
}

// A body that stops its own object and then goes on working for a while, touching the object.
class CStopThenLinger : public CSysThread {
public:
    explicit CStopThenLinger(std::atomic<bool>* pbFinished) : m_pbFinished(pbFinished) {}
    ~CStopThenLinger() override { StopThread(); }
    std::atomic<bool> m_bStopped{false};

protected:
    DWORD SysThreadProc() override
    {
        // A self-stop with the handle in place (the race of a handle published late is the next test's).
        while (GetThreadHandle() == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        StopThread();
        m_bStopped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_nWork = m_nWork + 1; // on freed memory if the owner did not wait
        m_pbFinished->store(true);
        return 0;
    }

private:
    std::atomic<bool>* m_pbFinished;
    int m_nWork = 0;
};

TEST(SysThread, OwnerDestroyingASelfStoppedObjectWaitsForItsBody)
{
    std::atomic<bool> bFinished{false};
    auto* pThread = new CStopThenLinger(&bFinished);
    ASSERT_EQ(pThread->StartThread(), 0);
    while (!pThread->m_bStopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    delete pThread;
    EXPECT_TRUE(bFinished.load());
}

// A body that stops itself at once: it reads its handle while the creator may still be storing it.
class CImmediateSelfStop : public CSysThread {
public:
    ~CImmediateSelfStop() override { StopThread(); }
    std::atomic<bool> m_bSawHandle{false};

protected:
    DWORD SysThreadProc() override
    {
        m_bSawHandle = GetThreadHandle() != nullptr;
        StopThread();
        return 0;
    }
};

TEST(SysThread, StartThenImmediateSelfStopInALoop)
{
    for (int i = 0; i < 200; ++i) {
        CImmediateSelfStop t;
        ASSERT_EQ(t.StartThread(), 0);
        t.StopThread();
        EXPECT_TRUE(t.m_bSawHandle.load()) << i;
        EXPECT_TRUE(t.IsStopRequested()) << i;
    }
    // Restarting an object whose body stopped itself joins the old thread first.
    CImmediateSelfStop t;
    for (int i = 0; i < 20; ++i) ASSERT_EQ(t.StartThread(), 0);
}

} // namespace
