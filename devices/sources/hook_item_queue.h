// The bridge's local queue: items taken from the hook ring, handed from the bridge thread to the hook source's
// data thread. A FIFO under a lock, with a manual-reset data event (set while items wait) and an auto-reset stop
// event, capped at 30 MB of queued bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/win/sync.h"

// One item: kind 0 format (18 bytes), 1 audio (capture time and samples), 2 volume (4 bytes), 3 events (4 bytes).
struct SHookItem {
    int nKind;
    int nLength;
    SHookItem* pNext;
    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};

struct CHookItemDeleter {
    void operator()(SHookItem* p) const;
};
using HookItemPtr = std::unique_ptr<SHookItem, CHookItemDeleter>;

// A new item holding a copy of nLength bytes at pData (zeros past nCopy); null when out of memory.
HookItemPtr NewHookItem(int nKind, const uint8_t* pData, uint32_t nCopy, uint32_t nLength);

class CHookItemQueue {
public:
    static constexpr uint64_t kMaxBytes = 0x1E00000; // 31457280

    CHookItemQueue();
    ~CHookItemQueue();
    CHookItemQueue(const CHookItemQueue&) = delete;
    CHookItemQueue& operator=(const CHookItemQueue&) = delete;

    // False when the events could not be made.
    bool IsValid() const { return m_hDataEvent && m_hStopEvent; }

    // Appends the item when total + length + 12 stays within the cap; an item that does not fit is freed.
    bool Push(HookItemPtr pItem);
    // The first item, or null (the data event is then clear).
    HookItemPtr Pop();
    void Clear();
    int Count() const;
    uint64_t TotalBytes() const;

    HANDLE DataEvent() const { return m_hDataEvent; }
    HANDLE StopEvent() const { return m_hStopEvent; }

private:
    mutable CRITICAL_SECTION m_lock;
    SHookItem* m_pFirst = nullptr;
    SHookItem* m_pLast = nullptr;
    int m_nCount = 0;
    uint64_t m_nTotal = 0;
    HANDLE m_hDataEvent;
    HANDLE m_hStopEvent;
};
