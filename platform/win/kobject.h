// Internal to the kernel layer: the object behind every HANDLE and the wait core. All object state is guarded
// by one process-wide lock, which keeps multi-object waits simple and atomic; the sections under it are a few
// instructions long.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/win/types.h"

namespace platform::kernel {

std::mutex& Lock();

struct CWaiter;

// A blocked wait's entry in the list of one object it waits on. The entries live in the waiter, so that
// blocking allocates nothing (and cannot fail).
struct CWaitLink {
    CWaiter* pWaiter = nullptr;
    CWaitLink* pPrev = nullptr;
    CWaitLink* pNext = nullptr;
};

// One blocked wait; it sleeps on its own condition variable and is listed by every object it waits on, and in
// the process-wide list of blocked waits (linked through the waiter itself).
struct CWaiter {
    std::condition_variable m_cv;
    CWaiter* m_pPrev = nullptr;
    CWaiter* m_pNext = nullptr;
    CWaitLink m_links[MAXIMUM_WAIT_OBJECTS];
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

    // With Lock() held: list a blocked wait, take it off again, wake every wait listed.
    void Enlist(CWaitLink* pLink);
    void Delist(CWaitLink* pLink);
    void WakeWaiters();

private:
    std::atomic<int> m_nRefs{1};
    CWaitLink* m_pWaiters = nullptr;
};

inline CObject* FromHandle(HANDLE h) { return static_cast<CObject*>(h); }
inline HANDLE ToHandle(CObject* p) { return static_cast<HANDLE>(p); }

// The wait core: nCount may be 0 (a plain sleep), at most MAXIMUM_WAIT_OBJECTS. Returns WAIT_OBJECT_0 + i,
// WAIT_TIMEOUT or WAIT_FAILED. It allocates nothing.
DWORD Wait(DWORD nCount, CObject* const* ppObjects, bool bWaitAll, DWORD nMs);

} // namespace platform::kernel
