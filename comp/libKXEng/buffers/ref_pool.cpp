// The pool of blocks: a FIFO free list that blocks are taken from and given back to without a lock, a brief leaf
// lock for making blocks and counting waiters, and waiting for a free block on a semaphore.
#include <algorithm>
#include <cassert>
#include <climits>
#include <ctime>
#include <sched.h>

#include "comp/libKXEng/buffers/buffers.h"

namespace {

constexpr LONG kMaxSemCount = 0x7fffffff;
constexpr int32_t kFirstRingSlots = 8;
// Turns of the processor given to a block coming back before the wait for it sleeps: a sleep lets the returning
// thread run whatever its priority, a turn only when it has this one's.
constexpr int kSettleTurns = 16;
constexpr int64_t kSettleSleepNs = 20000;

} // namespace

CRefBlkAllocRef::CRefBlkAllocRef(CRefBlkAllocCB* pFactory)
    : m_hFreeSem(CreateSemaphoreW(nullptr, 0, kMaxSemCount, nullptr)), m_pFactory(pFactory)
{
}

CRefBlkAllocRef::~CRefBlkAllocRef()
{
    // Waiters hold a reference while they wait, and free blocks hold one too, so neither is normally left.
    assert(m_nWaiters.load() == 0);
    DeleteFree(true);
    if (m_hFreeSem != nullptr) CloseHandle(m_hFreeSem);
}

int32_t CRefBlkAllocRef::Alloc(CRefBlk** ppBlk)
{
    if (ppBlk == nullptr) return RES_NULLPOINTER;
    *ppBlk = nullptr;
    CRefBlk* pBlk = nullptr;
    bool bHeld = false;
    while (!m_bClosed.load(std::memory_order_acquire)) {
        pBlk = PopFree();
        if (pBlk != nullptr) break;
        // Empty: wait or grow, under the lock.
        m_lock.Lock();
        if (m_bClosed.load(std::memory_order_relaxed)) {
            m_lock.Unlock();
            break;
        }
        if (m_bWaitWhenEmpty && m_hFreeSem != nullptr) {
            // The allocator may go away while we wait (its Close wakes us): keep the pool alive meanwhile.
            if (!bHeld) {
                AddRef();
                bHeld = true;
            }
            m_nWaiters.fetch_add(1, std::memory_order_relaxed);
            // Counted before looking again, and a block coming back looks for waiters after it is listed (the
            // fence in Free): either this look finds that block or its Free finds this waiter.
            std::atomic_thread_fence(std::memory_order_seq_cst);
            pBlk = PopFree();
            if (pBlk != nullptr) {
                m_nWaiters.fetch_sub(1, std::memory_order_relaxed);
                m_lock.Unlock();
                break;
            }
            m_lock.Unlock();
            WaitForSingleObject(m_hFreeSem, INFINITE);
            continue;
        }
        // The pool grows only when it is still empty: a block may have come back meanwhile, or be coming back now
        // (its slot claimed but not yet written, which makes the list look empty until it is).
        pBlk = PopSettledLocked();
        if (pBlk == nullptr && !m_bWaitWhenEmpty) pBlk = CreateLocked();
        m_lock.Unlock();
        break;
    }
    // Outside the lock: this may be the pool's last reference.
    if (bHeld) Release();
    // The block was the pool's alone: its count is 0, so the caller's reference needs no atomic add.
    if (pBlk != nullptr) {
        assert(pBlk->GetRefCount() == 0);
        pBlk->m_nRef.store(1, std::memory_order_relaxed);
    }
    *ppBlk = pBlk;
    return pBlk != nullptr ? RES_OK : RES_FALSE;
}

void CRefBlkAllocRef::Free(CRefBlk* pBlk)
{
    assert(pBlk->m_pPool == this);
    if (!m_bClosed.load(std::memory_order_acquire)) {
        // Once listed the block may be taken by a Close and deleted with its reference to the pool: this one keeps
        // the pool while it is looked at below.
        AddRef();
        PushFree(pBlk);
        // Listed before the looks below; pairs with the fences of a waiting Alloc and of Close.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (m_nWaiters.load(std::memory_order_relaxed) > 0) {
            // Every waiter wakes and competes again; the losers wait once more.
            m_lock.Lock();
            const int32_t nWaiters = TakeWaitersLocked();
            m_lock.Unlock();
            WakeWaiters(nWaiters);
        }
        // A Close that ran meanwhile may have missed the block.
        if (m_bClosed.load(std::memory_order_relaxed)) DeleteFree(false);
        Release();
        return;
    }
    // Closed: the block goes, and with it its reference to the pool, which may be the last one. Take that
    // reference over so the pool is released only once the block is gone and nothing here is touched any more.
    pBlk->m_pPool.Detach();
    delete pBlk;
    Release();
}

int32_t CRefBlkAllocRef::Init(int32_t nCount, bool bWaitWhenEmpty)
{
    // A pool that waits needs its semaphore, which could not be made when memory ran out.
    if (bWaitWhenEmpty && m_hFreeSem == nullptr) return RES_OUTOFMEMORY;
    if (bWaitWhenEmpty && nCount < 1) nCount = 1;
    int32_t nRes = RES_OK;
    m_lock.Lock();
    m_bWaitWhenEmpty = bWaitWhenEmpty;
    for (int32_t i = 0; m_pFactory != nullptr && i < nCount; ++i) {
        CRefBlk* pBlk = CreateLocked();
        if (pBlk == nullptr) {
            nRes = RES_OUTOFMEMORY;
            break;
        }
        PushFreeLocked(pBlk);
    }
    // Blocks arrived: a waiter from before may take one.
    const int32_t nWaiters = GetFreeCount() > 0 ? TakeWaitersLocked() : 0;
    m_lock.Unlock();
    WakeWaiters(nWaiters);
    return nRes;
}

void CRefBlkAllocRef::Close()
{
    m_lock.Lock();
    m_bClosed.store(true, std::memory_order_relaxed);
    m_pFactory = nullptr;
    const int32_t nWaiters = TakeWaitersLocked();
    m_lock.Unlock();
    WakeWaiters(nWaiters);
    // Closed before the free list is emptied; pairs with the fence in Free, whose block is either found here or
    // deleted by that Free itself.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The caller holds a reference to the pool, so the blocks' pool references are never the last.
    DeleteFree(false);
}

int32_t CRefBlkAllocRef::GetFreeCount() const
{
    int32_t nFree = 0;
    const int32_t nRings = m_nRings.load(std::memory_order_acquire);
    for (int32_t i = 0; i < nRings; ++i) nFree += m_apRings[i]->GetCount();
    return nFree;
}

int32_t CRefBlkAllocRef::GetWaiterCount() const
{
    return m_nWaiters.load(std::memory_order_relaxed);
}

CRefBlk* CRefBlkAllocRef::PopFree()
{
    // Oldest ring first: what an older ring still holds came back before anything in a newer one.
    const int32_t nRings = m_nRings.load(std::memory_order_acquire);
    for (int32_t i = 0; i < nRings; ++i)
        if (CRefBlk* pBlk = m_apRings[i]->Pop()) return pBlk;
    return nullptr;
}

CRefBlk* CRefBlkAllocRef::PopSettledLocked()
{
    for (int nTurn = 0;; ++nTurn) {
        if (CRefBlk* pBlk = PopFree()) return pBlk;
        // Nothing listed, not even a block on its way in: empty.
        if (GetFreeCount() == 0) return nullptr;
        if (nTurn < kSettleTurns) {
            sched_yield();
        } else {
            const timespec pause{0, kSettleSleepNs};
            nanosleep(&pause, nullptr);
        }
    }
}

void CRefBlkAllocRef::PushFree(CRefBlk* pBlk)
{
    while (!TryPushFree(pBlk)) {
        m_lock.Lock();
        GrowFreeListLocked();
        m_lock.Unlock();
    }
}

void CRefBlkAllocRef::PushFreeLocked(CRefBlk* pBlk)
{
    while (!TryPushFree(pBlk)) GrowFreeListLocked();
}

bool CRefBlkAllocRef::TryPushFree(CRefBlk* pBlk)
{
    // The newest ring keeps room for twice the blocks this pool made, so it refuses a block only while a pop of
    // the slot's earlier round is still under way (or when a newer ring has replaced it since it was read).
    const int32_t nRings = m_nRings.load(std::memory_order_acquire);
    assert(nRings > 0);
    return m_apRings[nRings - 1]->Push(pBlk);
}

bool CRefBlkAllocRef::GrowFreeListLocked()
{
    const int32_t nRings = m_nRings.load(std::memory_order_relaxed);
    const int32_t nRoom = nRings > 0 ? m_apRings[nRings - 1]->GetCapacity() : 0;
    if (nRings == kMaxRings || nRoom > INT32_MAX / 4 || m_nMade > INT32_MAX / 4) return false;
    int32_t nSlots = std::max(kFirstRingSlots, 2 * nRoom);
    while (nSlots < 2 * (m_nMade + 1)) nSlots *= 2;
    // Published only once it is ready.
    std::unique_ptr<CFreeRing> pRing = CFreeRing::Make(nSlots);
    if (pRing == nullptr) return false;
    m_apRings[nRings] = std::move(pRing);
    m_nRings.store(nRings + 1, std::memory_order_release);
    return true;
}

CRefBlk* CRefBlkAllocRef::CreateLocked()
{
    if (m_pFactory == nullptr) return nullptr;
    const int32_t nRings = m_nRings.load(std::memory_order_relaxed);
    const int32_t nRoom = nRings > 0 ? m_apRings[nRings - 1]->GetCapacity() : 0;
    if (2 * (m_nMade + 1) > nRoom && !GrowFreeListLocked()) return nullptr;
    CRefBlk* pBlk = m_pFactory->CreateBlock();
    if (pBlk == nullptr) return nullptr;
    ++m_nMade;
    pBlk->m_pPool.Assign(this);
    return pBlk;
}

void CRefBlkAllocRef::WakeWaiters(int32_t nWaiters)
{
    if (nWaiters > 0) ReleaseSemaphore(m_hFreeSem, nWaiters, nullptr);
}

void CRefBlkAllocRef::DeleteFree(bool bDropOwner)
{
    while (CRefBlk* pBlk = PopFree()) {
        if (bDropOwner) pBlk->m_pPool.Detach();
        delete pBlk;
    }
}
