// The host block queue: descriptors and blocks from two growing pools, queued in a locked FIFO.
#include "comp/libKXEng/queue/zavo_queue_impl.h"

namespace {

// Drops the queue's reference to an allocator; its pool lives on while buffers of it are out.
template <class T>
void DropAlloc(std::atomic<T*>& pAlloc, T* pNew = nullptr)
{
    T* pOld = pAlloc.exchange(pNew);
    CRefPtr::Release(&pOld);
}

} // namespace

CZAVO_QueueImpl::~CZAVO_QueueImpl()
{
    m_queue.Clear();
    DropAlloc(m_pBlkAlloc);
    DropAlloc(m_pBufAlloc);
}

int32_t CZAVO_QueueImpl::Init(int32_t nSize)
{
    // A size of 0 is taken: its buffers hold no bytes but queue like any other.
    if (nSize < 0) return RES_INVALIDARG;
    // A prefill of one each; the pools do not wait, so they grow on demand.
    CDatBufAlloc* pBufAlloc = nullptr;
    CDatBlkAlloc* pBlkAlloc = nullptr;
    if (CRefPtr::Create(&pBufAlloc, [](CDatBufAlloc* p) { return p->Init(1, false); }) != RES_OK ||
        CRefPtr::Create(&pBlkAlloc, [nSize](CDatBlkAlloc* p) { return p->Init(nSize, 1, false); }) != RES_OK) {
        CRefPtr::Release(&pBufAlloc);
        return RES_OUTOFMEMORY;
    }
    DropAlloc(m_pBufAlloc, pBufAlloc);
    DropAlloc(m_pBlkAlloc, pBlkAlloc);
    return RES_OK;
}

CDatBuf* CZAVO_QueueImpl::Alloc()
{
    CDatBufAlloc* pBufAlloc = m_pBufAlloc.load(std::memory_order_acquire);
    CDatBlkAlloc* pBlkAlloc = m_pBlkAlloc.load(std::memory_order_acquire);
    if (pBufAlloc == nullptr || pBlkAlloc == nullptr) return nullptr;
    CDatBuf* pBuf = nullptr;
    if (pBufAlloc->Alloc(&pBuf) != RES_OK) return nullptr;
    CDatBlk* pBlk = nullptr;
    if (pBlkAlloc->Alloc(&pBlk) == RES_OK) pBuf->AttachDatBlk(pBlk, 0, 0);
    return pBuf;
}

int32_t CZAVO_QueueImpl::Release(CDatBuf* pBuf)
{
    if (pBuf != nullptr) pBuf->Release();
    return RES_OK;
}

int32_t CZAVO_QueueImpl::GetData(CDatBuf* pBuf, uint8_t** ppData, int32_t* pnLen)
{
    if (ppData == nullptr || pnLen == nullptr) return RES_NULLPOINTER;
    *ppData = nullptr;
    *pnLen = 0;
    if (pBuf == nullptr) return RES_FAIL;
    return pBuf->GetData(pnLen, ppData);
}

int32_t CZAVO_QueueImpl::GetCapacity(CDatBuf* pBuf)
{
    return pBuf != nullptr ? pBuf->GetCapacity() : 0;
}

int32_t CZAVO_QueueImpl::SetLength(CDatBuf* pBuf, int32_t nLen)
{
    if (pBuf == nullptr || !pBuf->HasDatBlk()) return RES_FAIL;
    return pBuf->SetLength(nLen);
}

int32_t CZAVO_QueueImpl::Push(CDatBuf* pBuf)
{
    if (pBuf == nullptr) return RES_FAIL;
    return m_queue.Push(pBuf);
}

CDatBuf* CZAVO_QueueImpl::Pop()
{
    CDatBuf* pBuf = nullptr;
    m_queue.Pop(&pBuf);
    return pBuf;
}
