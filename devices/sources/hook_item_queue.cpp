#include "devices/sources/hook_item_queue.h"

#include <cstring>
#include <new>

#include "comp/libKXEng/base/autolock.h"

namespace {

constexpr uint64_t kItemOverhead = 12;

} // namespace

void CHookItemDeleter::operator()(SHookItem* p) const
{
    if (!p) return;
    p->~SHookItem();
    ::operator delete(p);
}

HookItemPtr NewHookItem(int nKind, const uint8_t* pData, uint32_t nCopy, uint32_t nLength)
{
    void* pMem = ::operator new(sizeof(SHookItem) + nLength, std::nothrow);
    if (!pMem) return nullptr;
    auto* p = new (pMem) SHookItem{nKind, static_cast<int>(nLength), nullptr};
    const uint32_t n = nCopy < nLength ? nCopy : nLength;
    if (n) std::memcpy(p->Data(), pData, n);
    if (nLength > n) std::memset(p->Data() + n, 0, nLength - n);
    return HookItemPtr(p);
}

CHookItemQueue::CHookItemQueue()
    : m_hDataEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)), m_hStopEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr))
{
}

CHookItemQueue::~CHookItemQueue()
{
    Clear();
    if (m_hDataEvent) CloseHandle(m_hDataEvent);
    if (m_hStopEvent) CloseHandle(m_hStopEvent);
}

bool CHookItemQueue::Push(HookItemPtr pItem)
{
    if (!pItem) return false;
    CAutoLock lock(&m_lock);
    const uint64_t nSize = static_cast<uint64_t>(pItem->nLength) + kItemOverhead;
    if (m_nTotal + nSize > kMaxBytes) return false;
    SHookItem* p = pItem.release();
    p->pNext = nullptr;
    (m_pLast ? m_pLast->pNext : m_pFirst) = p;
    m_pLast = p;
    ++m_nCount;
    m_nTotal += nSize;
    if (m_nCount == 1) SetEvent(m_hDataEvent);
    return true;
}

HookItemPtr CHookItemQueue::Pop()
{
    CAutoLock lock(&m_lock);
    SHookItem* p = m_pFirst;
    if (p) {
        m_pFirst = p->pNext;
        if (!m_pFirst) m_pLast = nullptr;
        --m_nCount;
        m_nTotal -= static_cast<uint64_t>(p->nLength) + kItemOverhead;
        p->pNext = nullptr;
    }
    if (!m_pFirst) ResetEvent(m_hDataEvent);
    return HookItemPtr(p);
}

void CHookItemQueue::Clear()
{
    CAutoLock lock(&m_lock);
    while (m_pFirst) {
        SHookItem* p = m_pFirst;
        m_pFirst = p->pNext;
        CHookItemDeleter()(p);
    }
    m_pLast = nullptr;
    m_nCount = 0;
    m_nTotal = 0;
    if (m_hDataEvent) ResetEvent(m_hDataEvent);
}

int CHookItemQueue::Count() const
{
    CAutoLock lock(&m_lock);
    return m_nCount;
}

uint64_t CHookItemQueue::TotalBytes() const
{
    CAutoLock lock(&m_lock);
    return m_nTotal;
}
