// The pool of blocks: a FIFO free list under a brief leaf lock, with waiting for a free block on a semaphore.
#include <cassert>

#include "comp/libKXEng/buffers/buffers.h"

namespace {

constexpr LONG kMaxSemCount = 0x7fffffff;

} // namespace

CRefBlkAllocRef::CRefBlkAllocRef(CRefBlkAllocCB* pFactory)
    : m_hFreeSem(CreateSemaphoreW(nullptr, 0, kMaxSemCount, nullptr)), m_pFactory(pFactory)
{
}

CRefBlkAllocRef::~CRefBlkAllocRef()
{
    // Waiters hold a reference while they wait, and free blocks hold one too, so neither is normally left.
    assert(m_nWaiters == 0);
    DeleteAll(m_free, true);
    if (m_hFreeSem != nullptr) CloseHandle(m_hFreeSem);
}

int32_t CRefBlkAllocRef::Alloc(CRefBlk** ppBlk)
{
    if (ppBlk == nullptr) return RES_NULLPOINTER;
    *ppBlk = nullptr;
    CRefBlk* pBlk = nullptr;
    bool bHeld = false;
    for (;;) {
        m_lock.Lock();
        if (m_bClosed) break;
        pBlk = m_free.Pop();
        if (pBlk != nullptr) break;
        if (m_bWaitWhenEmpty && m_hFreeSem != nullptr) {
            // The allocator may go away while we wait (its Close wakes us): keep the pool alive meanwhile.
            if (!bHeld) {
                AddRef();
                bHeld = true;
            }
            ++m_nWaiters;
            m_lock.Unlock();
            WaitForSingleObject(m_hFreeSem, INFINITE);
            continue;
        }
        if (!m_bWaitWhenEmpty) pBlk = CreateLocked();
        break;
    }
    m_lock.Unlock();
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
    m_lock.Lock();
    if (!m_bClosed) {
        // Never grows: the ring has room for every block this pool made.
        bool bPushed = m_free.Push(pBlk);
        assert(bPushed);
        (void)bPushed;
        // Every waiter wakes and competes again; the losers wait once more.
        int32_t nWaiters = m_nWaiters;
        m_nWaiters = 0;
        m_lock.Unlock();
        WakeWaiters(nWaiters);
        return;
    }
    m_lock.Unlock();
    // Closed: the block goes, and with it its reference to the pool, which may be the last one. Take that
    // reference over so the pool is released only once the block is gone and nothing here is touched any more.
    assert(pBlk->m_pPool == this);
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
        m_free.Push(pBlk);
    }
    // Blocks arrived: a waiter from before may take one.
    int32_t nWaiters = m_free.GetCount() > 0 ? m_nWaiters : 0;
    m_nWaiters -= nWaiters;
    m_lock.Unlock();
    WakeWaiters(nWaiters);
    return nRes;
}

void CRefBlkAllocRef::Close()
{
    CPtrRing<CRefBlk> free;
    m_lock.Lock();
    m_bClosed = true;
    m_pFactory = nullptr;
    free.Swap(m_free);
    int32_t nWaiters = m_nWaiters;
    m_nWaiters = 0;
    m_lock.Unlock();
    WakeWaiters(nWaiters);
    // The caller holds a reference to the pool, so the blocks' pool references are never the last.
    DeleteAll(free, false);
}

int32_t CRefBlkAllocRef::GetFreeCount() const
{
    CSpinMutex::CHold hold(m_lock);
    return m_free.GetCount();
}

int32_t CRefBlkAllocRef::GetWaiterCount() const
{
    CSpinMutex::CHold hold(m_lock);
    return m_nWaiters;
}

CRefBlk* CRefBlkAllocRef::CreateLocked()
{
    if (m_pFactory == nullptr || !m_free.Reserve(m_nMade + 1)) return nullptr;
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

void CRefBlkAllocRef::DeleteAll(CPtrRing<CRefBlk>& blocks, bool bDropOwner)
{
    while (CRefBlk* pBlk = blocks.Pop()) {
        // A pool being destroyed must not be released again by its blocks.
        if (bDropOwner) pBlk->m_pPool.Detach();
        delete pBlk;
    }
}
