// The pool of blocks: a FIFO free list under a leaf lock, with waiting for a free block.
#include <cassert>

#include "comp/libKXEng/buffers/buffers.h"

CRefBlkAllocRef::CRefBlkAllocRef(CRefBlkAllocCB* pFactory) : m_pFactory(pFactory) {}

CRefBlkAllocRef::~CRefBlkAllocRef()
{
    // Free blocks hold a reference to the pool, so none is normally left; delete any that is, without letting
    // it release this pool again.
    assert(m_nWaiters == 0);
    CRefBlk* pFree = DetachAllLocked();
    for (CRefBlk* pBlk = pFree; pBlk != nullptr; pBlk = pBlk->m_pNext) pBlk->m_pPool = nullptr;
    DeleteChain(pFree);
}

int32_t CRefBlkAllocRef::Alloc(CRefBlk** ppBlk)
{
    if (ppBlk == nullptr) return RES_NULLPOINTER;
    *ppBlk = nullptr;
    CRefBlk* pBlk = nullptr;
    bool bHeld = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_bClosed) break;
            if (m_pHead != nullptr) {
                pBlk = TakeHeadLocked();
                break;
            }
            if (m_bWaitWhenEmpty) {
                // The allocator may go away while we wait (its Close wakes us): keep the pool alive meanwhile.
                if (!bHeld) {
                    AddRef();
                    bHeld = true;
                }
                ++m_nWaiters;
                m_cvFree.wait(lock);
                --m_nWaiters;
                continue;
            }
            if (m_pFactory != nullptr) {
                pBlk = m_pFactory->CreateBlock();
                if (pBlk != nullptr) AdoptLocked(pBlk);
            }
            break;
        }
        if (pBlk != nullptr) pBlk->AddRef();
    }
    // Outside the lock: this may be the pool's last reference.
    if (bHeld) Release();
    *ppBlk = pBlk;
    return pBlk != nullptr ? RES_OK : RES_FALSE;
}

void CRefBlkAllocRef::Free(CRefBlk* pBlk)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bClosed) {
            AppendLocked(pBlk);
            // Every waiter wakes and competes again; the losers wait once more.
            if (m_nWaiters > 0) m_cvFree.notify_all();
            return;
        }
    }
    // Closed: the block goes, and with it its reference to the pool, which may be the last one. Take that
    // reference over so the pool is released only once the block is gone and nothing here is touched any more.
    assert(pBlk->m_pPool == this);
    pBlk->m_pPool = nullptr;
    delete pBlk;
    Release();
}

int32_t CRefBlkAllocRef::Init(int32_t nCount, bool bWaitWhenEmpty)
{
    if (bWaitWhenEmpty && nCount < 1) nCount = 1;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bWaitWhenEmpty = bWaitWhenEmpty;
    if (m_pFactory == nullptr) return RES_OK;
    for (int32_t i = 0; i < nCount; ++i) {
        CRefBlk* pBlk = m_pFactory->CreateBlock();
        if (pBlk == nullptr) return RES_OUTOFMEMORY;
        AdoptLocked(pBlk);
        AppendLocked(pBlk);
    }
    // Blocks arrived: a waiter of an earlier Init may take one.
    if (m_nWaiters > 0) m_cvFree.notify_all();
    return RES_OK;
}

void CRefBlkAllocRef::Close()
{
    CRefBlk* pFree;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bClosed = true;
        m_pFactory = nullptr;
        pFree = DetachAllLocked();
        if (m_nWaiters > 0) m_cvFree.notify_all();
    }
    // The caller holds a reference to the pool, so the blocks' pool references are never the last.
    DeleteChain(pFree);
}

int32_t CRefBlkAllocRef::GetFreeCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nFree;
}

int32_t CRefBlkAllocRef::GetWaiterCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nWaiters;
}

void CRefBlkAllocRef::AdoptLocked(CRefBlk* pBlk)
{
    CRefPtr::Assign(&pBlk->m_pPool, this);
}

void CRefBlkAllocRef::AppendLocked(CRefBlk* pBlk)
{
    pBlk->m_pNext = nullptr;
    pBlk->m_pPrev = m_pTail;
    if (m_pTail != nullptr)
        m_pTail->m_pNext = pBlk;
    else
        m_pHead = pBlk;
    m_pTail = pBlk;
    ++m_nFree;
}

CRefBlk* CRefBlkAllocRef::TakeHeadLocked()
{
    CRefBlk* pBlk = m_pHead;
    m_pHead = pBlk->m_pNext;
    if (m_pHead != nullptr)
        m_pHead->m_pPrev = nullptr;
    else
        m_pTail = nullptr;
    pBlk->m_pNext = nullptr;
    --m_nFree;
    return pBlk;
}

CRefBlk* CRefBlkAllocRef::DetachAllLocked()
{
    CRefBlk* pFirst = m_pHead;
    m_pHead = m_pTail = nullptr;
    m_nFree = 0;
    return pFirst;
}

void CRefBlkAllocRef::DeleteChain(CRefBlk* pFirst)
{
    while (pFirst != nullptr) {
        CRefBlk* pNext = pFirst->m_pNext;
        pFirst->m_pNext = pFirst->m_pPrev = nullptr;
        delete pFirst;
        pFirst = pNext;
    }
}
