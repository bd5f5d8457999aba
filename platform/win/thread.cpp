/*
 * Runs routines on detached POSIX threads and presents them as reference-counted objects that can
 * be waited on. CreateThread starts ThreadMain and blocks until it has published its thread id;
 * ThreadMain runs the routine, then stores the result and wakes the waiters. The object's lock
 * guards the id, priority, exit code and state flags that the two sides share.
 */
#include "platform/win/thread.h"

#include <algorithm>
#include <climits>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/win/kobject.h"
#include "platform/win/sync.h"

using namespace platform::kernel;

namespace {

// Set by ThreadMain or MarkPlatformThread and never cleared, so the mark lasts as long as the
// thread.
thread_local bool t_bPlatformThread = false;

class CThread : public CObject {
public:
    bool IsSignaled() const override { return m_bDone; }

    LPTHREAD_START_ROUTINE m_pfnStart = nullptr;
    void* m_pArg = nullptr;
    pthread_t m_thread{};
    DWORD m_nTid = 0;
    bool m_bStarted = false;
    bool m_bDone = false;
    // GetExitCodeThread reports this value until ThreadMain stores the routine's result.
    DWORD m_nExitCode = STILL_ACTIVE;
    int m_nPriority = THREAD_PRIORITY_NORMAL;
    std::condition_variable m_startedCv;
};

// The dynamic_cast gives null for a kernel object of another kind, which callers treat like a null
// handle.
CThread* AsThread(HANDLE h) { return h ? dynamic_cast<CThread*>(FromHandle(h)) : nullptr; }

void ApplyPriority(pthread_t thread, DWORD nTid, int nPriority)
{
    if (nPriority >= THREAD_PRIORITY_TIME_CRITICAL) {
        sched_param param{};
        // Three quarters of the maximum leaves room above for other real-time threads: a range of
        // 1 to 99 gives 74.
        param.sched_priority = std::max(sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO) * 3 / 4);
        if (pthread_setschedparam(thread, SCHED_FIFO, &param) == 0) return;
        // Without real-time rights the strongest nice value allowed is the next best.
        setpriority(PRIO_PROCESS, static_cast<id_t>(nTid), -20);
        return;
    }
    // Leaves real-time scheduling first, because nice values have no effect under SCHED_FIFO.
    // SCHED_OTHER requires the zero priority set here.
    sched_param param{};
    pthread_setschedparam(thread, SCHED_OTHER, &param);
    // Nice values run opposite to priorities: 2 gives -10 and -1 gives 5. Values from 3 to 14
    // count as 2, and those from -14 to -3 as -2.
    int nNice = nPriority <= THREAD_PRIORITY_IDLE ? 19 : -5 * std::clamp(nPriority, -2, 2);
    // On Linux a thread id given to PRIO_PROCESS changes that one thread.
    setpriority(PRIO_PROCESS, static_cast<id_t>(nTid), nNice);
}

// With the thread object's lock held and the thread alive (started, not done), so that its pthread handle and id stay valid.
void ApplyPriority(CThread* p) { ApplyPriority(p->m_thread, p->m_nTid, p->m_nPriority); }

void* ThreadMain(void* pv)
{
    auto* p = static_cast<CThread*>(pv);
    t_bPlatformThread = true;
    {
        // CreateThread holds this lock across pthread_create, so the new thread stops here until
        // m_thread has been filled in and the creator is waiting.
        std::lock_guard<std::mutex> guard(p->m_lock);
        p->m_nTid = static_cast<DWORD>(syscall(SYS_gettid));
        p->m_bStarted = true;
        if (p->m_nPriority != THREAD_PRIORITY_NORMAL) ApplyPriority(p);
        p->m_startedCv.notify_all();
    }
    // Runs without the lock; otherwise calls on the handle would block until the routine returned.
    DWORD nExit = p->m_pfnStart(p->m_pArg);
    {
        std::lock_guard<std::mutex> guard(p->m_lock);
        // Code and flag change under one lock, so whoever sees the thread done also sees its final
        // exit code.
        p->m_nExitCode = nExit;
        p->m_bDone = true;
        p->WakeWaiters();
    }
    // Comes after the guard's scope, since dropping the last reference destroys the mutex too.
    p->Release();
    return nullptr;
}

} // namespace

HANDLE CreateThread(void*, size_t nStackSize, LPTHREAD_START_ROUTINE pfnStart, void* pArg, DWORD nFlags,
                    DWORD* pnThreadId)
{
    if (!pfnStart || nFlags != 0) {
        SetLastError(nFlags != 0 ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* p = new (std::nothrow) CThread;
    if (!p) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    p->m_pfnStart = pfnStart;
    p->m_pArg = pArg;
    p->AddRef(); // the running thread's reference

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins the thread; a detached one gives back its resources when it ends.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // pthread_attr_setstacksize refuses sizes below the minimum, so smaller requests are raised to
    // it.
    if (nStackSize) pthread_attr_setstacksize(&attr, std::max<size_t>(nStackSize, PTHREAD_STACK_MIN));
    std::unique_lock<std::mutex> lock(p->m_lock);
    int nErr = pthread_create(&p->m_thread, &attr, ThreadMain, p);
    pthread_attr_destroy(&attr);
    if (nErr != 0) {
        // No thread runs to drop its reference, so both are released here, after unlocking the
        // mutex they destroy.
        lock.unlock();
        p->Release();
        p->Release();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Wait until the thread knows its id, so that the caller gets it and can set the priority at once.
    p->m_startedCv.wait(lock, [p] { return p->m_bStarted; });
    if (pnThreadId) *pnThreadId = p->m_nTid;
    return ToHandle(p);
}

BOOL SetThreadPriority(HANDLE hThread, int nPriority)
{
    CThread* p = AsThread(hThread);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(p->m_lock);
    // Stored even for a finished thread or when the system refuses it, so GetThreadPriority
    // returns the last request.
    p->m_nPriority = nPriority;
    if (!p->m_bDone) ApplyPriority(p);
    return TRUE;
}

int GetThreadPriority(HANDLE hThread)
{
    CThread* p = AsThread(hThread);
    if (!p) return THREAD_PRIORITY_ERROR_RETURN;
    std::lock_guard<std::mutex> guard(p->m_lock);
    return p->m_nPriority;
}

BOOL GetExitCodeThread(HANDLE hThread, DWORD* pnExitCode)
{
    CThread* p = AsThread(hThread);
    if (!p || !pnExitCode) {
        SetLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(p->m_lock);
    *pnExitCode = p->m_nExitCode;
    return TRUE;
}

DWORD GetThreadId(HANDLE hThread)
{
    CThread* p = AsThread(hThread);
    if (!p) return 0;
    std::lock_guard<std::mutex> guard(p->m_lock);
    return p->m_nTid;
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

namespace platform {
// Touches no CThread, so a later GetThreadPriority on a handle to this thread does not show the
// change.
void SetCurrentThreadPriority(int nPriority) { ApplyPriority(pthread_self(), GetCurrentThreadId(), nPriority); }
} // namespace platform

void platform::MarkPlatformThread() { t_bPlatformThread = true; }

bool platform::IsPlatformThread() { return t_bPlatformThread; }
