// A FIFO of plain pointers in a ring that doubles when full and keeps its room, so a ring in steady use
// allocates nothing. It takes no lock and no references.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

template <class T>
class CPtrRing {
public:
    CPtrRing() = default;
    CPtrRing(const CPtrRing&) = delete;
    CPtrRing& operator=(const CPtrRing&) = delete;

    // Makes room for nCount entries in all; false when memory runs out (the ring stays as it was).
    bool Reserve(int32_t nCount)
    {
        if (nCount <= m_nCapacity) return true;
        int32_t nCapacity = m_nCapacity > 0 ? m_nCapacity : 8;
        while (nCapacity < nCount) {
            if (nCapacity > INT32_MAX / 2) return false;
            nCapacity *= 2;
        }
        std::unique_ptr<T*[]> ppSlots(new (std::nothrow) T*[nCapacity]);
        if (ppSlots == nullptr) return false;
        for (int32_t i = 0; i < m_nCount; ++i) ppSlots[i] = m_ppSlots[(m_nHead + i) & (m_nCapacity - 1)];
        m_ppSlots = std::move(ppSlots);
        m_nCapacity = nCapacity;
        m_nHead = 0;
        return true;
    }

    // Appends p, growing when full; false when the ring cannot grow.
    bool Push(T* p)
    {
        if (m_nCount == m_nCapacity && !Reserve(m_nCount + 1)) return false;
        m_ppSlots[(m_nHead + m_nCount) & (m_nCapacity - 1)] = p;
        ++m_nCount;
        return true;
    }

    // The oldest entry, removed; null when empty.
    T* Pop()
    {
        if (m_nCount == 0) return nullptr;
        T* p = m_ppSlots[m_nHead];
        m_nHead = (m_nHead + 1) & (m_nCapacity - 1);
        --m_nCount;
        return p;
    }

    int32_t GetCount() const { return m_nCount; }

    void Swap(CPtrRing& other)
    {
        std::swap(m_ppSlots, other.m_ppSlots);
        std::swap(m_nCapacity, other.m_nCapacity);
        std::swap(m_nHead, other.m_nHead);
        std::swap(m_nCount, other.m_nCount);
    }

private:
    std::unique_ptr<T*[]> m_ppSlots; // m_nCapacity slots, a power of two
    int32_t m_nCapacity = 0;
    int32_t m_nHead = 0;
    int32_t m_nCount = 0;
};
