// The counting base and the pool-aware release of blocks.
#include <cassert>

#include "comp/libKXEng/buffers/buffers.h"

int32_t CRefObj::AddRef()
{
    return m_nRef.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t CRefObj::Release()
{
    // acq_rel: every write made through any reference happens before the delete.
    int32_t nCount = m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    assert(nCount >= 0 && "object released more often than referenced");
    if (nCount <= 0) delete this;
    return nCount;
}

CRefBlk::~CRefBlk()
{
    CRefPtr::Release(&m_pPool);
}

int32_t CRefBlk::Release()
{
    int32_t nCount = m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    assert(nCount >= 0 && "block released more often than referenced");
    // A block below 0 is already back in its pool: never hand it back twice.
    if (nCount != 0) return nCount;
    Reset();
    if (m_pPool != nullptr)
        m_pPool->Free(this);
    else
        delete this;
    return nCount;
}
