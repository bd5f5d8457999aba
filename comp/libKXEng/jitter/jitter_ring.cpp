/*
 * Keeps received frames reachable by index in constant time and tracks which stored index is
 * lowest. Put and Take keep the count and the cached lowest index in step with the slots, and
 * Lowest repairs that cache when it is next asked. Nothing here locks, so callers must serialise
 * access, even to the const Lowest, which writes the cache.
 */
#include "comp/libKXEng/jitter/jitter_ring.h"

CDatBuf* CJitterRing::Get(int64_t nIndex) const
{
    const Slot& slot = m_slots[SlotOf(nIndex)];
    // Indexes 5 and 405 share slot 5, so the stored index must match as well.
    return slot.pBuf != nullptr && slot.nIndex == nIndex ? slot.pBuf.Get() : nullptr;
}

bool CJitterRing::Put(int64_t nIndex, CDatBuf* pBuf)
{
    Slot& slot = m_slots[SlotOf(nIndex)];
    // An occupied slot is left as it is, even for the same index.
    if (slot.pBuf != nullptr || pBuf == nullptr) return false;
    slot.pBuf.Assign(pBuf);
    slot.nIndex = nIndex;
    // A stale cache still bounds the lowest from below, so a lower index is the new lowest either way.
    if (m_nCount == 0 || nIndex < m_nLowest) {
        m_nLowest = nIndex;
        m_bLowestStale = false;
    }
    ++m_nCount;
    return true;
}

CRefHolder<CDatBuf> CJitterRing::Take(int64_t nIndex)
{
    Slot& slot = m_slots[SlotOf(nIndex)];
    if (slot.pBuf == nullptr || slot.nIndex != nIndex) return CRefHolder<CDatBuf>();
    --m_nCount;
    // The old value stays as a lower bound, from which Lowest starts its search.
    if (nIndex == m_nLowest) m_bLowestStale = true;
    slot.nIndex = -1;
    return std::move(slot.pBuf);
}

int32_t CJitterRing::ReleaseAll()
{
    int32_t nReleased = 0;
    for (Slot& slot : m_slots) {
        if (slot.pBuf == nullptr) continue;
        slot.pBuf.Release();
        slot.nIndex = -1;
        ++nReleased;
    }
    m_nCount = 0;
    m_nLowest = -1;
    m_bLowestStale = false;
    return nReleased;
}

int64_t CJitterRing::Lowest() const
{
    if (m_nCount == 0) return -1;
    if (!m_bLowestStale) return m_nLowest;
    // Frames are taken from the low end as a rule: look just above the old lowest first.
    for (int64_t nIndex = m_nLowest + 1; nIndex <= m_nLowest + kSlots; ++nIndex) {
        if (Get(nIndex) != nullptr) {
            m_nLowest = nIndex;
            m_bLowestStale = false;
            return nIndex;
        }
    }
    // Reached when the remaining frames lie more than 400 above the old lowest: after 100 is taken
    // and just 900 is left, the search covers 101 to 500 and misses it.
    int64_t nLowest = -1;
    for (const Slot& slot : m_slots)
        if (slot.pBuf != nullptr && (nLowest < 0 || slot.nIndex < nLowest)) nLowest = slot.nIndex;
    m_nLowest = nLowest;
    m_bLowestStale = false;
    return nLowest;
}

// Levels are not kept in any order, so all slots are scanned.
int64_t CJitterRing::LowestLevel() const
{
    int64_t nLowest = -1;
    for (const Slot& slot : m_slots) {
        if (slot.pBuf == nullptr || !CarriesLevel(slot.pBuf.Get())) continue;
        int64_t nLevel = LevelOf(slot.pBuf.Get());
        if (nLowest < 0 || nLevel < nLowest) nLowest = nLevel;
    }
    return nLowest;
}

bool CJitterRing::FindRun(int64_t nFrom, int32_t nRun) const
{
    int32_t nHave = 0;
    for (int64_t nIndex = nFrom; nIndex < nFrom + kSlots; ++nIndex) {
        // A gap restarts the count: with 10, 11, 13, 14 and 15 stored, a run of 3 from 10 is found
        // at 15.
        nHave = Get(nIndex) != nullptr ? nHave + 1 : 0;
        if (nHave >= nRun) return true;
    }
    return false;
}

bool CJitterRing::CarriesLevel(const CDatBuf* pBuf)
{
    int32_t nLo = 0;
    int32_t nHi = 0;
    pBuf->GetUID(&nLo, &nHi);
    return nLo == 1 && static_cast<uint32_t>(nHi) != 0xFFFFFFFFu;
}

// The second user word is returned unchecked; call CarriesLevel first to know that it is a level.
int32_t CJitterRing::LevelOf(const CDatBuf* pBuf)
{
    int32_t nHi = 0;
    pBuf->GetUID(nullptr, &nHi);
    return nHi;
}
