// The allocators: each owns a pool and is its factory.
#include <new>

#include "comp/libKXEng/buffers/buffers.h"

CRefBlkAlloc::CRefBlkAlloc()
{
    m_pPool.Assign(new (std::nothrow) CRefBlkAllocRef(this));
}

// The pool is closed here and released by its holder afterwards.
CRefBlkAlloc::~CRefBlkAlloc()
{
    ClosePool();
}

void CRefBlkAlloc::ClosePool()
{
    if (m_pPool != nullptr) m_pPool->Close();
}

CRefBlk* CRefBlkAlloc::CreateBlock()
{
    return new (std::nothrow) CRefBlk();
}

int32_t CRefBlkAlloc::Init(int32_t nCount, bool bWaitWhenEmpty)
{
    // The pool is missing only when the constructor ran out of memory for it.
    if (m_pPool == nullptr) return RES_OUTOFMEMORY;
    return m_pPool->Init(nCount, bWaitWhenEmpty);
}

int32_t CRefBlkAlloc::Alloc(CRefBlk** ppBlk)
{
    if (m_pPool != nullptr) return m_pPool->Alloc(ppBlk);
    if (ppBlk == nullptr) return RES_NULLPOINTER;
    *ppBlk = nullptr;
    return RES_FALSE;
}

CRefBlk* CDatBlkAlloc::CreateBlock()
{
    return CDatBlk::NewBlock(GetBlockSize());
}

int32_t CDatBlkAlloc::Init(int32_t, bool)
{
    return RES_FAIL;
}

int32_t CDatBlkAlloc::Init(int32_t nSize, int32_t nCount, bool bWaitWhenEmpty)
{
    if (nSize < 0) return RES_FAIL;
    m_nBlockSize.store(nSize, std::memory_order_relaxed);
    return CRefBlkAlloc::Init(nCount, bWaitWhenEmpty);
}

// This allocator's factory makes only CDatBlk, and the derived destructor closes the pool before the factory
// changes type, so every pooled block is one.
int32_t CDatBlkAlloc::Alloc(CDatBlk** ppBlk)
{
    if (ppBlk == nullptr) return RES_NULLPOINTER;
    CRefBlk* pBlk = nullptr;
    int32_t nRes = CRefBlkAlloc::Alloc(&pBlk);
    *ppBlk = static_cast<CDatBlk*>(pBlk);
    return nRes;
}

CRefBlk* CDatBufAlloc::CreateBlock()
{
    return new (std::nothrow) CDatBuf();
}

int32_t CDatBufAlloc::Alloc(CDatBuf** ppBuf)
{
    if (ppBuf == nullptr) return RES_NULLPOINTER;
    CRefBlk* pBlk = nullptr;
    int32_t nRes = CRefBlkAlloc::Alloc(&pBlk);
    *ppBuf = static_cast<CDatBuf*>(pBlk);
    return nRes;
}
