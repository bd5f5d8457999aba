#include "platform/win/sync.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <new>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/win/clock.h"
#include "platform/win/immortal.h"
#include "platform/win/kobject.h"
#include "platform/win/named.h"

namespace platform::kernel {
namespace {

// How often a blocked wait on an object of another process looks at it again (real time).
constexpr int64_t kPollPeriod100ns = 10000;

// The lists of blocked waits (an object's, the clock's) are linked through entries in the waiters, newest
// first. Each is changed and walked with the lock of its owner held.
void PushLink(CWaitLink** ppFirst, CWaitLink* pLink)
{
    pLink->pPrev = nullptr;
    pLink->pNext = *ppFirst;
    if (*ppFirst) (*ppFirst)->pPrev = pLink;
    *ppFirst = pLink;
}

void UnlinkLink(CWaitLink** ppFirst, CWaitLink* pLink)
{
    (pLink->pPrev ? pLink->pPrev->pNext : *ppFirst) = pLink->pNext;
    if (pLink->pNext) pLink->pNext->pPrev = pLink->pPrev;
}

void WakeLinked(CWaitLink* pFirst, CWakeList* pWakes)
{
    for (CWaitLink* pLink = pFirst; pLink; pLink = pLink->pNext) pWakes->Add(pLink->pWaiter);
}

// The timed waits that run on a replaced (manual) clock: a move of that clock wakes them to re-check their
// deadlines. Waits on the real clock sleep until their deadline instead and never come here.
struct ClockWaits {
    std::mutex lock;
    CWaitLink* pFirst = nullptr;

    void Add(CWaiter* w)
    {
        std::lock_guard<std::mutex> guard(lock);
        PushLink(&pFirst, &w->m_clockLink);
    }
    void Remove(CWaiter* w)
    {
        std::lock_guard<std::mutex> guard(lock);
        UnlinkLink(&pFirst, &w->m_clockLink);
    }
};

ClockWaits& TheClockWaits()
{
    static Immortal<ClockWaits> s_waits;
    static const bool s_bListening = [] {
        AddClockListener([] {
            ClockWaits& waits = *s_waits;
            CWakeList wakes; // wakes them once the lock below is left
            std::lock_guard<std::mutex> guard(waits.lock);
            WakeLinked(waits.pFirst, &wakes);
        });
        return true;
    }();
    (void)s_bListening;
    return *s_waits;
}

// The locks of several objects, taken together in address order (each object once) and left in reverse.
class CLockSet {
public:
    CLockSet(DWORD nCount, CObject* const* ppObjects) : m_nCount(nCount)
    {
        std::copy(ppObjects, ppObjects + nCount, m_apObjects);
        std::sort(m_apObjects, m_apObjects + m_nCount, std::less<CObject*>());
        m_nCount = static_cast<DWORD>(std::unique(m_apObjects, m_apObjects + m_nCount) - m_apObjects);
    }
    void Lock()
    {
        for (DWORD i = 0; i < m_nCount; ++i) m_apObjects[i]->m_lock.lock();
    }
    void Unlock()
    {
        for (DWORD i = m_nCount; i > 0; --i) m_apObjects[i - 1]->m_lock.unlock();
    }

private:
    CObject* m_apObjects[MAXIMUM_WAIT_OBJECTS];
    DWORD m_nCount;
};

// With every object's lock held: whether the wait is satisfied, consuming what it takes.
bool TryAcquire(DWORD nCount, CObject* const* ppObjects, bool bWaitAll, DWORD* pnResult)
{
    if (bWaitAll && nCount > 0) {
        for (DWORD i = 0; i < nCount; ++i)
            if (!ppObjects[i]->IsSignaled()) return false;
        for (DWORD i = 0; i < nCount; ++i) ppObjects[i]->Acquire();
        *pnResult = WAIT_OBJECT_0;
        return true;
    }
    for (DWORD i = 0; i < nCount; ++i) {
        const int nTaken = ppObjects[i]->TryTake();
        if (nTaken != CObject::kNotTaken) {
            *pnResult = (nTaken == CObject::kTakenAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
            return true;
        }
    }
    return false;
}

class CEvent : public CEventBase {
public:
    CEvent(bool bManual, bool bInitial) : m_bManual(bManual), m_bSet(bInitial) {}
    bool IsSignaled() const override { return m_bSet; }
    void Acquire() override
    {
        if (!m_bManual) m_bSet = false;
    }
    void Set() override
    {
        CWakeList wakes; // wakes them once the lock below is left
        std::lock_guard<std::mutex> guard(m_lock);
        m_bSet = true;
        WakeWaiters(&wakes);
    }
    void Reset() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bSet = false;
    }
    bool m_bManual;
    bool m_bSet;
};

class CSemaphore : public CObject {
public:
    CSemaphore(LONG nInitial, LONG nMax) : m_nCount(nInitial), m_nMax(nMax) {}
    bool IsSignaled() const override { return m_nCount > 0; }
    void Acquire() override { --m_nCount; }
    LONG m_nCount;
    LONG m_nMax;
};

thread_local DWORD t_nLastError = ERROR_SUCCESS;

// Sleeps until the wait is marked woken or n100ns of real time have passed (INT64_MAX: no limit); true when
// woken.
bool SleepUntilWoken(CWaiter* pWaiter, int64_t n100ns)
{
    if (n100ns == INT64_MAX) {
        while (!pWaiter->IsWoken()) FutexWait(&pWaiter->m_nWoken, 0, INT64_MAX);
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(n100ns * 100);
    for (;;) {
        if (pWaiter->IsWoken()) return true;
        const int64_t nLeft100ns = (deadline - std::chrono::steady_clock::now()).count() / 100;
        if (nLeft100ns <= 0) return false;
        FutexWait(&pWaiter->m_nWoken, 0, nLeft100ns);
    }
}

} // namespace

void CObject::Release()
{
    if (m_nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void CObject::Enlist(CWaitLink* pLink) { PushLink(&m_pWaiters, pLink); }

void CObject::Delist(CWaitLink* pLink) { UnlinkLink(&m_pWaiters, pLink); }

void CObject::WakeWaiters(CWakeList* pWakes) { WakeLinked(m_pWaiters, pWakes); }

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit word");

void FutexWait(std::atomic<uint32_t>* pWord, uint32_t nValue, int64_t n100ns)
{
    timespec timeout{};
    if (n100ns != INT64_MAX) {
        timeout.tv_sec = static_cast<time_t>(n100ns / 10000000);
        timeout.tv_nsec = static_cast<long>(n100ns % 10000000) * 100;
    }
    // EINTR and EAGAIN (the word changed) are early returns; the caller looks again.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(pWord), FUTEX_WAIT_PRIVATE, nValue,
            n100ns != INT64_MAX ? &timeout : nullptr, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>* pWord)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(pWord), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

namespace {
thread_local bool t_bServiceThread = false;
} // namespace

std::atomic<int>& BlockedWaitCount()
{
    static std::atomic<int> s_nBlocked{0};
    return s_nBlocked;
}

int CountBlockedWaits() { return BlockedWaitCount().load(); }

void MarkServiceThread() { t_bServiceThread = true; }

DWORD Wait(DWORD nCount, CObject* const* ppObjects, bool bWaitAll, DWORD nMs)
{
    if (nCount > MAXIMUM_WAIT_OBJECTS) return WAIT_FAILED;
    bool bPolled = false;
    for (DWORD i = 0; i < nCount; ++i) bPolled = bPolled || ppObjects[i]->IsPolled();
    if (bPolled && bWaitAll) return WAIT_FAILED;
    const bool bTimed = nMs != INFINITE;
    const int64_t nDeadline = bTimed ? ClockNow100ns() + static_cast<int64_t>(nMs) * 10000 : 0;
    for (DWORD i = 0; i < nCount; ++i) ppObjects[i]->AddRef();

    CLockSet locks(nCount, ppObjects);
    CWaiter waiter;
    waiter.m_bService = t_bServiceThread;
    for (DWORD i = 0; i < nCount; ++i) waiter.m_links[i].pWaiter = &waiter;
    DWORD nResult = WAIT_TIMEOUT;
    for (;;) {
        locks.Lock();
        if (TryAcquire(nCount, ppObjects, bWaitAll, &nResult)) {
            locks.Unlock();
            break;
        }
        int64_t nNow = ClockNow100ns();
        if (bTimed && nNow >= nDeadline) {
            locks.Unlock();
            break;
        }
        // Listed with every object before their locks are left: a signal from now on marks the waiter woken.
        {
            std::lock_guard<std::mutex> guard(waiter.m_lock);
            waiter.m_nWoken.store(0, std::memory_order_relaxed);
        }
        for (DWORD i = 0; i < nCount; ++i) ppObjects[i]->Enlist(&waiter.m_links[i]);
        locks.Unlock();

        // A timed wait on a replaced clock is woken by the clock's moves; the deadline is looked at again once
        // it is listed, so that a move just before cannot be missed.
        const bool bOnReplacedClock = bTimed && IsProcessClockReplaced();
        if (bOnReplacedClock) {
            TheClockWaits().Add(&waiter);
            nNow = ClockNow100ns();
        }
        bool bPollDue = false;
        if (!bOnReplacedClock || nNow < nDeadline) {
            {
                // Counted as blocked only now that every list that can wake it holds it.
                std::lock_guard<std::mutex> guard(waiter.m_lock);
                if (!waiter.IsWoken()) waiter.Count();
            }
            int64_t nSleep100ns = bTimed && !bOnReplacedClock ? nDeadline - nNow : INT64_MAX;
            if (bPolled && nSleep100ns > kPollPeriod100ns) {
                nSleep100ns = kPollPeriod100ns;
                bPollDue = true;
            }
            const bool bWoken = SleepUntilWoken(&waiter, nSleep100ns);
            bPollDue = !bWoken && bPollDue;
        }
        // A wait that only looks again at a polled object stays counted as blocked.
        if (!bPollDue) {
            std::lock_guard<std::mutex> guard(waiter.m_lock);
            waiter.Uncount(); // timed out without a wake
        }
        if (bOnReplacedClock) TheClockWaits().Remove(&waiter);
        for (DWORD i = 0; i < nCount; ++i) {
            std::lock_guard<std::mutex> guard(ppObjects[i]->m_lock);
            ppObjects[i]->Delist(&waiter.m_links[i]);
        }
    }

    {
        std::lock_guard<std::mutex> guard(waiter.m_lock);
        waiter.Uncount();
    }
    for (DWORD i = 0; i < nCount; ++i) ppObjects[i]->Release();
    return nResult;
}

} // namespace platform::kernel

using namespace platform::kernel;

namespace {

template <class T>
T* As(HANDLE h)
{
    return h ? dynamic_cast<T*>(FromHandle(h)) : nullptr;
}

HANDLE NewEvent(BOOL bManualReset, BOOL bInitialState)
{
    CObject* p = new (std::nothrow) CEvent(bManualReset != FALSE, bInitialState != FALSE);
    if (!p) t_nLastError = ERROR_NOT_ENOUGH_MEMORY;
    return ToHandle(p);
}

} // namespace

HANDLE CreateEventW(void*, BOOL bManualReset, BOOL bInitialState, const char16_t* pName)
{
    if (pName && *pName) {
        t_nLastError = ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    return NewEvent(bManualReset, bInitialState);
}

HANDLE CreateEventA(void*, BOOL bManualReset, BOOL bInitialState, const char* pName)
{
    if (pName && *pName) return CreateNamedEvent(pName, bManualReset != FALSE, bInitialState != FALSE);
    return NewEvent(bManualReset, bInitialState);
}

BOOL SetEvent(HANDLE hEvent)
{
    auto* p = As<CEventBase>(hEvent);
    if (!p) {
        t_nLastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    p->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent)
{
    auto* p = As<CEventBase>(hEvent);
    if (!p) {
        t_nLastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    p->Reset();
    return TRUE;
}

HANDLE CreateSemaphoreW(void*, LONG nInitial, LONG nMax, const char16_t* pName)
{
    if (pName && *pName) {
        t_nLastError = ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    if (nMax <= 0 || nInitial < 0 || nInitial > nMax) {
        t_nLastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    CObject* p = new (std::nothrow) CSemaphore(nInitial, nMax);
    if (!p) t_nLastError = ERROR_NOT_ENOUGH_MEMORY;
    return ToHandle(p);
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG nRelease, LONG* pnPrevious)
{
    auto* p = As<CSemaphore>(hSemaphore);
    if (!p) {
        t_nLastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (nRelease <= 0) {
        t_nLastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    CWakeList wakes; // wakes them once the lock below is left
    std::lock_guard<std::mutex> guard(p->m_lock);
    if (nRelease > p->m_nMax - p->m_nCount) {
        t_nLastError = ERROR_TOO_MANY_POSTS;
        return FALSE;
    }
    if (pnPrevious) *pnPrevious = p->m_nCount;
    p->m_nCount += nRelease;
    p->WakeWaiters(&wakes);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD nMs) { return WaitForMultipleObjects(1, &h, FALSE, nMs); }

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL bWaitAll, DWORD nMs)
{
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !pHandles) {
        t_nLastError = ERROR_INVALID_PARAMETER;
        return WAIT_FAILED;
    }
    CObject* objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < nCount; ++i) {
        if (!pHandles[i]) {
            t_nLastError = ERROR_INVALID_HANDLE;
            return WAIT_FAILED;
        }
        objects[i] = FromHandle(pHandles[i]);
    }
    return Wait(nCount, objects, bWaitAll != FALSE, nMs);
}

BOOL CloseHandle(HANDLE h)
{
    if (!h) {
        t_nLastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    FromHandle(h)->Release();
    return TRUE;
}

void Sleep(DWORD nMs)
{
    if (nMs == 0) {
        sched_yield();
        return;
    }
    Wait(0, nullptr, false, nMs);
}

DWORD GetLastError() { return t_nLastError; }

void SetLastError(DWORD nError) { t_nLastError = nError; }
