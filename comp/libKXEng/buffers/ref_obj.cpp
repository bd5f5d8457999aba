// The counting base and the pool-aware release of blocks.
#include <cassert>

#include "comp/libKXEng/buffers/buffers.h"

int32_t CRefObj::AddRef()
{
    return m_nRef.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t CRefObj::DropRef()
{
    // The only reference: nobody else can reach the count, so the atomic read-modify-write is not needed. The
    // acquire read still orders every write made through earlier references before what follows.
    if (m_nRef.load(std::memory_order_acquire) == 1) {
        m_nRef.store(0, std::memory_order_relaxed);
        return 0;
    }
    return m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
}

int32_t CRefObj::Release()
{
    int32_t nCount = DropRef();
    assert(nCount >= 0 && "object released more often than referenced");
    if (nCount <= 0) delete this;
    return nCount;
}

CRefBlk::CRefBlk() = default;

// The pool reference goes with the holder.
CRefBlk::~CRefBlk() = default;

int32_t CRefBlk::Release()
{
    int32_t nCount = DropRef();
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
