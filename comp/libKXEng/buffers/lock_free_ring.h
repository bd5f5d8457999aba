// A bounded FIFO of plain pointers that several threads push to and pop from without a lock. Every slot carries
// a sequence number that tells which position it is ready for (the push of position p needs p, the pop of p needs
// p + 1), so a position is claimed with one compare-and-swap of a counter that only grows: a slot read in one
// round can never pass for the same slot in a later round (no ABA). A push claimed but not yet written makes the
// pops behind it see the ring empty until it is written; callers that sleep on an empty ring are woken by that
// push's own check for sleepers. It takes no references.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

template <class T>
class CLockFreeRing {
public:
    // A ring of nCapacity slots (a power of two, at least 2); null when memory runs out.
    static std::unique_ptr<CLockFreeRing> Make(int32_t nCapacity)
    {
        std::unique_ptr<CLockFreeRing> pRing(new (std::nothrow) CLockFreeRing(nCapacity));
        if (pRing == nullptr) return nullptr;
        pRing->m_pSlots.reset(new (std::nothrow) Slot[static_cast<size_t>(nCapacity)]);
        if (pRing->m_pSlots == nullptr) return nullptr;
        for (int32_t i = 0; i < nCapacity; ++i) pRing->m_pSlots[i].nSeq.store(static_cast<uint64_t>(i), std::memory_order_relaxed);
        return pRing;
    }
    CLockFreeRing(const CLockFreeRing&) = delete;
    CLockFreeRing& operator=(const CLockFreeRing&) = delete;

    // Appends p; false when the ring is full.
    bool Push(T* p)
    {
        uint64_t nPos = m_push.n.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = m_pSlots[nPos & m_nMask];
            const int64_t nAhead = static_cast<int64_t>(slot.nSeq.load(std::memory_order_acquire) - nPos);
            if (nAhead == 0) {
                if (m_push.n.compare_exchange_weak(nPos, nPos + 1, std::memory_order_relaxed)) {
                    slot.p = p;
                    slot.nSeq.store(nPos + 1, std::memory_order_release);
                    return true;
                }
            } else if (nAhead < 0) {
                return false; // the slot still holds the entry of the previous round
            } else {
                nPos = m_push.n.load(std::memory_order_relaxed);
            }
        }
    }

    // The oldest entry, removed; null when the ring is empty.
    T* Pop()
    {
        uint64_t nPos = m_pop.n.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = m_pSlots[nPos & m_nMask];
            const int64_t nAhead = static_cast<int64_t>(slot.nSeq.load(std::memory_order_acquire) - (nPos + 1));
            if (nAhead == 0) {
                if (m_pop.n.compare_exchange_weak(nPos, nPos + 1, std::memory_order_relaxed)) {
                    T* p = slot.p;
                    slot.nSeq.store(nPos + m_nMask + 1, std::memory_order_release);
                    return p;
                }
            } else if (nAhead < 0) {
                return nullptr; // not written yet in this round
            } else {
                nPos = m_pop.n.load(std::memory_order_relaxed);
            }
        }
    }

    // Exact while nobody pushes or pops.
    int32_t GetCount() const
    {
        const uint64_t nPopped = m_pop.n.load(std::memory_order_acquire);
        const uint64_t nPushed = m_push.n.load(std::memory_order_acquire);
        return nPushed > nPopped ? static_cast<int32_t>(nPushed - nPopped) : 0;
    }
    int32_t GetCapacity() const { return static_cast<int32_t>(m_nMask + 1); }

private:
    explicit CLockFreeRing(int32_t nCapacity) : m_nMask(static_cast<uint64_t>(nCapacity) - 1) {}

    struct Slot {
        std::atomic<uint64_t> nSeq{0};
        T* p = nullptr;
    };
    // The two positions on lines of their own: pushing and popping threads do not share a cache line.
    struct alignas(64) Cursor {
        std::atomic<uint64_t> n{0};
    };

    Cursor m_push;
    Cursor m_pop;
    const uint64_t m_nMask;
    std::unique_ptr<Slot[]> m_pSlots;
};
