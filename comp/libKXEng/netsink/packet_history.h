// The network sink's send history: the last 50 packets by their 16-bit numbers. Used by the send thread only.
#pragma once

#include <cstdint>

#include "comp/libKXEng/buffers/buffers.h"
#include "comp/libKXEng/buffers/ref_holder.h"

// A packet number that no packet carries: lookups of it fail.
constexpr int32_t PKT_NUM_NONE = -1;

class PacketHistory {
public:
    static constexpr int32_t kSlots = 50;
    static constexpr int32_t kEmptyNewest = 0xFFFF;

    // Releases every packet; the next number is 0.
    void Clear();
    // Gives pBuf the next number (in its sequence value) and keeps a reference to it in the next slot, releasing
    // the packet it replaces. Returns the number.
    int32_t Store(CDatBuf* pBuf);
    // 0 with the packet numbered nNumber (borrowed: valid until it is replaced), -1 when it is not held (never
    // stored, replaced, or not a packet number at all).
    int32_t Lookup(int32_t nNumber, CDatBuf** ppBuf) const;

    int32_t GetNewest() const { return m_nNewest; }
    int32_t GetNewestSlot() const { return m_nNewestSlot; }

private:
    int32_t m_nNewest = kEmptyNewest;
    int32_t m_nNewestSlot = kSlots - 1;
    CRefHolder<CDatBuf> m_slots[kSlots];
};

// Packet numbers are 16-bit values: they advance and subtract modulo 65536.
inline int32_t PktNumAdd(int32_t nNumber, int64_t nDelta)
{
    return static_cast<int32_t>((nNumber + nDelta) & 0xFFFF);
}
