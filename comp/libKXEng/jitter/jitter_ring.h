// The jitter buffer's frame store: 400 slots, the frame of index i in slot i mod 400, each slot holding one
// counted reference to a received frame and the index it was stored under.
#pragma once

#include <cstdint>

#include "comp/libKXEng/buffers/buffers.h"

class CJitterRing {
public:
    static constexpr int32_t kSlots = 400;

    // The frame stored under index nIndex, null when its slot is empty or holds another index.
    CDatBuf* Get(int64_t nIndex) const;
    // Whether the slot of nIndex holds a frame (of any index).
    bool SlotOccupied(int64_t nIndex) const { return m_slots[SlotOf(nIndex)].pBuf != nullptr; }
    // Stores a reference to pBuf under nIndex; false when the slot is occupied.
    bool Put(int64_t nIndex, CDatBuf* pBuf);
    // The frame of nIndex with its reference passed to the caller; empty when there is none.
    CRefHolder<CDatBuf> Take(int64_t nIndex);
    // Releases every frame; the number released.
    int32_t ReleaseAll();

    int32_t GetCount() const { return m_nCount; }
    // The lowest stored index, -1 when empty.
    int64_t Lowest() const;
    // The lowest level carried by a stored frame, -1 when none carries one.
    int64_t LowestLevel() const;
    // Whether nRun consecutive indexes from nFrom on (within one ring's span) are all stored.
    bool FindRun(int64_t nFrom, int32_t nRun) const;

    // A frame carries a level when its first user word is 1 and the second not 0xFFFFFFFF.
    static bool CarriesLevel(const CDatBuf* pBuf);
    static int32_t LevelOf(const CDatBuf* pBuf);

private:
    struct Slot {
        CRefHolder<CDatBuf> pBuf;
        int64_t nIndex = -1;
    };
    static int32_t SlotOf(int64_t nIndex) { return nIndex > 0 ? static_cast<int32_t>(nIndex % kSlots) : 0; }

    Slot m_slots[kSlots];
    int32_t m_nCount = 0;
    // Cache of Lowest: valid unless the lowest frame was taken.
    mutable int64_t m_nLowest = -1;
    mutable bool m_bLowestStale = false;
};
