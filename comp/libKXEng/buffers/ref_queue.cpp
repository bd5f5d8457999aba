// The FIFO of references: a ring that doubles when full, and its locked form.
#include <new>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/buffers/buffers.h"

CRefList::~CRefList()
{
    Clear();
}

bool CRefList::Grow()
{
    int32_t nCapacity = m_nCapacity > 0 ? m_nCapacity * 2 : 8;
    if (nCapacity <= m_nCapacity) return false;
    std::unique_ptr<CRefObj*[]> ppRing(new (std::nothrow) CRefObj*[nCapacity]);
    if (ppRing == nullptr) return false;
    for (int32_t i = 0; i < m_nCount; ++i) ppRing[i] = m_ppRing[(m_nHead + i) % m_nCapacity];
    m_ppRing = std::move(ppRing);
    m_nCapacity = nCapacity;
    m_nHead = 0;
    return true;
}

int32_t CRefList::Push(CRefObj* pObj)
{
    if (pObj == nullptr) return RES_NULLPOINTER;
    if (m_nCount == m_nCapacity && !Grow()) return RES_OUTOFMEMORY;
    pObj->AddRef();
    m_ppRing[(m_nHead + m_nCount) % m_nCapacity] = pObj;
    ++m_nCount;
    return RES_OK;
}

int32_t CRefList::Pop(CRefObj** ppObj)
{
    if (ppObj == nullptr) return RES_NULLPOINTER;
    if (m_nCount == 0) {
        *ppObj = nullptr;
        return RES_FALSE;
    }
    *ppObj = m_ppRing[m_nHead];
    m_nHead = (m_nHead + 1) % m_nCapacity;
    --m_nCount;
    return RES_OK;
}

int32_t CRefList::Clear()
{
    CRefObj* pObj = nullptr;
    while (Pop(&pObj) == RES_OK) pObj->Release();
    m_nHead = 0;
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
