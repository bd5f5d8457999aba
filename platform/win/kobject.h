// Internal to the kernel layer: the object behind every HANDLE and the wait core. All object state is guarded
// by one process-wide lock, which keeps multi-object waits simple and atomic; the sections under it are a few
// instructions long.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/win/types.h"

namespace platform::kernel {

std::mutex& Lock();

// One blocked wait; it sleeps on its own condition variable and is listed by every object it waits on, and in
// the process-wide list of blocked waits (linked through the waiter itself, so blocking allocates nothing there).
struct CWaiter {
    std::condition_variable m_cv;
    // Set when a signal or a clock move woke the wait; a woken wait counts as running (CountBlockedWaits).
    bool m_bWoken = false;
    // Waits of the layers' own service threads (timers, sound driver) are not counted.
    bool m_bService = false;
    CWaiter* m_pPrev = nullptr;
    CWaiter* m_pNext = nullptr;
};

class CObject {
public:
    virtual ~CObject() = default;
    // Both are called with Lock() held.
    virtual bool IsSignaled() const = 0;
    // The wait that returned because of this object consumes its signal (auto-reset, semaphore count).
    virtual void Acquire() {}

    void AddRef() { m_nRefs.fetch_add(1, std::memory_order_relaxed); }
    void Release();

    // With Lock() held: wake every wait that lists this object.
    void WakeWaiters();

    std::vector<CWaiter*> m_waiters;

private:
    std::atomic<int> m_nRefs{1};
};

inline CObject* FromHandle(HANDLE h) { return static_cast<CObject*>(h); }
inline HANDLE ToHandle(CObject* p) { return static_cast<HANDLE>(p); }

// The wait core: nCount may be 0 (a plain sleep). Returns WAIT_OBJECT_0 + i, WAIT_TIMEOUT or WAIT_FAILED.
DWORD Wait(DWORD nCount, CObject* const* ppObjects, bool bWaitAll, DWORD nMs);

// The waits that are blocked now and have not been woken since they blocked, service threads' left out.
int CountBlockedWaits();
// Marks the calling thread as one of the layers' service threads.
void MarkServiceThread();

} // namespace platform::kernel
