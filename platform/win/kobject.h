// Internal to the kernel layer: the object behind every HANDLE and the wait core.
//
// Every object guards its state with a lock of its own, so that threads waiting on different objects never
// meet on a lock (the engine's render, capture and timer threads each wake from their own event every 20 ms
// while the host works on other objects). A wait on several objects takes their locks together, always in
// address order, so that checking and consuming all of them is one step: a wait for all objects takes all or
// nothing. A blocked wait sleeps on a word of its own (a futex); an object that becomes signalled marks each
// waiter listed with it as woken under its lock, and wakes the sleepers only once that lock is left, so that a
// woken thread never runs into the lock its waker still holds (on a busy or single processor the woken thread
// preempts its waker at once, and would block again straight away).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/win/types.h"

namespace platform::kernel {

struct CWaiter;

// Sleeps while *pWord holds nValue, at most n100ns of real time (INT64_MAX: no limit); may return early.
void FutexWait(std::atomic<uint32_t>* pWord, uint32_t nValue, int64_t n100ns);
// Wakes the thread sleeping on *pWord. The word may belong to a wait that has returned since: the kernel only
// looks the address up, and a sleeper that finds its word unchanged sleeps again.
void FutexWake(std::atomic<uint32_t>* pWord);

// The number of blocked waits not woken since they blocked, service threads' left out (CountBlockedWaits).
std::atomic<int>& BlockedWaitCount();

// A blocked wait's entry in the list of one object it waits on. The entries live in the waiter, so that
// blocking allocates nothing (and cannot fail).
struct CWaitLink {
    CWaiter* pWaiter = nullptr;
    CWaitLink* pPrev = nullptr;
    CWaitLink* pNext = nullptr;
};

// One blocked wait. Its lock is a leaf: it is taken under an object's lock, never the other way round.
struct CWaiter {
    std::mutex m_lock;
    // 1 once the wait was marked woken: written under m_lock, slept on without it.
    std::atomic<uint32_t> m_nWoken{0};
    // Guarded by m_lock: the wait is in BlockedWaitCount (blocked, not woken, not a service thread's).
    bool m_bCounted = false;
    // A wait of the layers' own service threads (timers, sound driver), which the count leaves out.
    bool m_bService = false;
    // Its entry in the list of timed waits on a replaced clock, which a move of that clock wakes.
    CWaitLink m_clockLink{this};
    CWaitLink m_links[MAXIMUM_WAIT_OBJECTS];

    bool IsWoken() const { return m_nWoken.load(std::memory_order_acquire) != 0; }
    // Marks the wait woken. Called with the lock of an object (or of the clock list) that lists the waiter
    // held: the waiter takes itself off that list before it returns, so it is still there. The sleeper itself
    // is woken by the caller's CWakeList once that lock is left.
    void MarkWoken()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_nWoken.store(1, std::memory_order_release);
        Uncount();
    }
    // With m_lock held: enters the count while blocked, leaves it once woken or timed out.
    void Count()
    {
        if (m_bCounted || m_bService) return;
        m_bCounted = true;
        BlockedWaitCount().fetch_add(1);
    }
    void Uncount()
    {
        if (m_bCounted) BlockedWaitCount().fetch_sub(1);
        m_bCounted = false;
    }
};

// The waits that an object's (or the clock list's) lock holder marked woken, woken once that lock is left:
// declared before the lock's guard, it wakes them when it goes. Beyond its room it wakes a wait at once, which is
// as correct, only slower for that waiter.
class CWakeList {
public:
    CWakeList() = default;
    CWakeList(const CWakeList&) = delete;
    CWakeList& operator=(const CWakeList&) = delete;
    ~CWakeList()
    {
        for (int i = 0; i < m_nCount; ++i) FutexWake(m_apWords[i]);
    }
    // With the lock that lists pWaiter held.
    void Add(CWaiter* pWaiter)
    {
        pWaiter->MarkWoken();
        if (m_nCount < kRoom)
            m_apWords[m_nCount++] = &pWaiter->m_nWoken;
        else
            FutexWake(&pWaiter->m_nWoken);
    }

private:
    static constexpr int kRoom = 16;
    std::atomic<uint32_t>* m_apWords[kRoom];
    int m_nCount = 0;
};

class CObject {
public:
    virtual ~CObject() = default;
    // Both are called with m_lock held.
    virtual bool IsSignaled() const = 0;
    // The wait that returned because of this object consumes its signal (auto-reset, semaphore count).
    virtual void Acquire() {}
    // Checks and consumes in one step, for a wait on any one object: 0 not signalled, 1 taken, 2 taken from an
    // owner that died (a named mutex). Objects shared with other processes override it, since their state can
    // change between a separate check and consume.
    enum { kNotTaken = 0, kTaken = 1, kTakenAbandoned = 2 };
    virtual int TryTake()
    {
        if (!IsSignaled()) return kNotTaken;
        Acquire();
        return kTaken;
    }
    // An object that another process signals cannot wake this process's waits: a blocked wait on it polls.
    virtual bool IsPolled() const { return false; }

    void AddRef() { m_nRefs.fetch_add(1, std::memory_order_relaxed); }
    void Release();

    // With m_lock held: list a blocked wait, take it off again, mark every wait listed woken for pWakes (which
    // wakes them once m_lock is left).
    void Enlist(CWaitLink* pLink);
    void Delist(CWaitLink* pLink);
    void WakeWaiters(CWakeList* pWakes);
    // WakeWaiters for a caller that wakes under m_lock (objects whose signalling is not on a hot path).
    void WakeWaiters()
    {
        CWakeList wakes;
        WakeWaiters(&wakes);
    }
    // With m_lock held: whether any wait is listed.
    bool HasWaiters() const { return m_pWaiters != nullptr; }

    // Guards the derived object's state and the list of waits.
    std::mutex m_lock;

private:
    std::atomic<int> m_nRefs{1};
    CWaitLink* m_pWaiters = nullptr;
};

// Events, local or named: what SetEvent and ResetEvent act on.
class CEventBase : public CObject {
public:
    virtual void Set() = 0;
    virtual void Reset() = 0;
};

inline CObject* FromHandle(HANDLE h) { return static_cast<CObject*>(h); }
inline HANDLE ToHandle(CObject* p) { return static_cast<HANDLE>(p); }

// The wait core: nCount may be 0 (a plain sleep), at most MAXIMUM_WAIT_OBJECTS. Returns WAIT_OBJECT_0 + i,
// WAIT_ABANDONED_0 + i, WAIT_TIMEOUT or WAIT_FAILED. It allocates nothing. A wait on a polled object re-checks
// every millisecond of real time; a wait for all objects refuses polled ones (WAIT_FAILED).
DWORD Wait(DWORD nCount, CObject* const* ppObjects, bool bWaitAll, DWORD nMs);

// The waits that are blocked now and have not been woken since they blocked, service threads' left out.
int CountBlockedWaits();
// Marks the calling thread as one of the layers' service threads.
void MarkServiceThread();

} // namespace platform::kernel
