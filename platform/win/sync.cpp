#include "platform/win/sync.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <sched.h>

#include "platform/win/clock.h"
#include "platform/win/immortal.h"
#include "platform/win/kobject.h"

namespace platform::kernel {
namespace {

struct State {
    std::mutex lock;
    // Every wait that is blocked now; a move of a replaced clock wakes them to re-check their deadlines.
    CWaiter* pBlocked = nullptr;

    void Block(CWaiter* w)
    {
        w->m_pPrev = nullptr;
        w->m_pNext = pBlocked;
        if (pBlocked) pBlocked->m_pPrev = w;
        pBlocked = w;
    }
    void Unblock(CWaiter* w)
    {
        (w->m_pPrev ? w->m_pPrev->m_pNext : pBlocked) = w->m_pNext;
        if (w->m_pNext) w->m_pNext->m_pPrev = w->m_pPrev;
    }
};

State& TheState()
{
    static Immortal<State> s_state;
    static const bool s_bListening = [] {
        AddClockListener([] {
            State& state = *s_state;
            std::lock_guard<std::mutex> guard(state.lock);
            for (CWaiter* w = state.pBlocked; w; w = w->m_pNext) {
                w->m_bWoken = true;
                w->m_cv.notify_one();
            }
        });
        return true;
    }();
    (void)s_bListening;
    return *s_state;
}

void Unlist(std::vector<CWaiter*>& list, CWaiter* w)
{
    auto it = std::find(list.begin(), list.end(), w);
    if (it != list.end()) {
        *it = list.back();
        list.pop_back();
    }
}

class CEvent : public CObject {
public:
    CEvent(bool bManual, bool bInitial) : m_bManual(bManual), m_bSet(bInitial) {}
    bool IsSignaled() const override { return m_bSet; }
    void Acquire() override
    {
        if (!m_bManual) m_bSet = false;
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

} // namespace

std::mutex& Lock() { return TheState().lock; }

void CObject::Release()
{
    if (m_nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void CObject::WakeWaiters()
{
    for (CWaiter* w : m_waiters) {
        w->m_bWoken = true;
        w->m_cv.notify_one();
    }
}

int CountBlockedWaits()
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    int n = 0;
    for (CWaiter* w = state.pBlocked; w; w = w->m_pNext) n += (w->m_bWoken || w->m_bService) ? 0 : 1;
    return n;
}

namespace {
thread_local bool t_bServiceThread = false;
} // namespace

void MarkServiceThread() { t_bServiceThread = true; }

DWORD Wait(DWORD nCount, CObject* const* ppObjects, bool bWaitAll, DWORD nMs)
{
    State& state = TheState();
    std::unique_lock<std::mutex> lock(state.lock);
    const bool bTimed = nMs != INFINITE;
    const int64_t nDeadline = bTimed ? ClockNow100ns() + static_cast<int64_t>(nMs) * 10000 : 0;
    for (DWORD i = 0; i < nCount; ++i) ppObjects[i]->AddRef();

    DWORD nResult = WAIT_TIMEOUT;
    CWaiter waiter;
    waiter.m_bService = t_bServiceThread;
    for (;;) {
        if (bWaitAll && nCount > 0) {
            bool bAll = true;
            for (DWORD i = 0; i < nCount && bAll; ++i) bAll = ppObjects[i]->IsSignaled();
            if (bAll) {
                for (DWORD i = 0; i < nCount; ++i) ppObjects[i]->Acquire();
                nResult = WAIT_OBJECT_0;
                break;
            }
        } else {
            DWORD i = 0;
            while (i < nCount && !ppObjects[i]->IsSignaled()) ++i;
            if (i < nCount) {
                ppObjects[i]->Acquire();
                nResult = WAIT_OBJECT_0 + i;
                break;
            }
        }
        const int64_t nNow = ClockNow100ns();
        if (bTimed && nNow >= nDeadline) break;

        for (DWORD i = 0; i < nCount; ++i) ppObjects[i]->m_waiters.push_back(&waiter);
        waiter.m_bWoken = false;
        state.Block(&waiter);
        if (bTimed && !IsProcessClockReplaced()) {
            waiter.m_cv.wait_for(lock, std::chrono::nanoseconds((nDeadline - nNow) * 100));
        } else {
            // Untimed, or timed on a replaced clock: woken by a signal or by the clock's move.
            waiter.m_cv.wait(lock);
        }
        state.Unblock(&waiter);
        for (DWORD i = 0; i < nCount; ++i) Unlist(ppObjects[i]->m_waiters, &waiter);
    }

    lock.unlock();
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

HANDLE NewEvent(BOOL bManualReset, BOOL bInitialState, bool bNamed)
{
    if (bNamed) {
        t_nLastError = ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    CObject* p = new (std::nothrow) CEvent(bManualReset != FALSE, bInitialState != FALSE);
    if (!p) t_nLastError = ERROR_NOT_ENOUGH_MEMORY;
    return ToHandle(p);
}

} // namespace

HANDLE CreateEventW(void*, BOOL bManualReset, BOOL bInitialState, const char16_t* pName)
{
    return NewEvent(bManualReset, bInitialState, pName && *pName);
}

HANDLE CreateEventA(void*, BOOL bManualReset, BOOL bInitialState, const char* pName)
{
    return NewEvent(bManualReset, bInitialState, pName && *pName);
}

BOOL SetEvent(HANDLE hEvent)
{
    auto* p = As<CEvent>(hEvent);
    if (!p) {
        t_nLastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(Lock());
    p->m_bSet = true;
    p->WakeWaiters();
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent)
{
    auto* p = As<CEvent>(hEvent);
    if (!p) {
        t_nLastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(Lock());
    p->m_bSet = false;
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
    std::lock_guard<std::mutex> guard(Lock());
    if (nRelease > p->m_nMax - p->m_nCount) {
        t_nLastError = ERROR_TOO_MANY_POSTS;
        return FALSE;
    }
    if (pnPrevious) *pnPrevious = p->m_nCount;
    p->m_nCount += nRelease;
    p->WakeWaiters();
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
