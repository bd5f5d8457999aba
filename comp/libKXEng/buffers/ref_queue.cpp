// The FIFO of references and its locked form.
#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/buffers/buffers.h"

CRefList::~CRefList()
{
    Clear();
}

int32_t CRefList::Push(CRefObj* pObj)
{
    if (pObj == nullptr) return RES_NULLPOINTER;
    if (!m_ring.Push(pObj)) return RES_OUTOFMEMORY;
    pObj->AddRef();
    return RES_OK;
}

int32_t CRefList::Pop(CRefObj** ppObj)
{
    if (ppObj == nullptr) return RES_NULLPOINTER;
    *ppObj = m_ring.Pop();
    return *ppObj != nullptr ? RES_OK : RES_FALSE;
}

int32_t CRefList::Clear()
{
    while (CRefObj* pObj = m_ring.Pop()) pObj->Release();
    return RES_OK;
}

CRefQueue::~CRefQueue()
{
    ClearNoLock();
    DeleteCriticalSection(&m_cs);
}

int32_t CRefQueue::Push(CRefObj* pObj)
{
    CAutoLock lock(&m_cs);
    return m_list.Push(pObj);
}

int32_t CRefQueue::Pop(CRefObj** ppObj)
{
    CAutoLock lock(&m_cs);
    return m_list.Pop(ppObj);
}

int32_t CRefQueue::Clear()
{
    CAutoLock lock(&m_cs);
    return m_list.Clear();
}

int32_t CRefQueue::GetCount() const
{
    CAutoLock lock(&m_cs);
    return m_list.GetCount();
}

int32_t CRefQueue::PushCapped(CRefObj* pObj, int32_t nCap, int32_t* pnCount)
{
    CAutoLock lock(&m_cs);
    const int32_t nRes = m_list.Push(pObj);
    while (m_list.GetCount() > nCap) {
        CRefObj* pOldest = nullptr;
        m_list.Pop(&pOldest);
        if (pOldest == nullptr) break;
        pOldest->Release();
    }
    if (pnCount != nullptr) *pnCount = m_list.GetCount();
    return nRes;
}
