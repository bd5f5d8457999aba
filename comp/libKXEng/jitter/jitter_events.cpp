/*
 * Holds event times in a fixed circular array, with ages rising from m_nNewest backwards. Adding
 * writes the next slot and dropping only shortens m_nCount, so no entry is ever moved. The counts
 * rest on a binary search, which needs the times to be added in order.
 */
#include "comp/libKXEng/jitter/jitter_events.h"

#include <algorithm>

void CJitterEventList::SetCapacity(int32_t nCapacity)
{
    m_nCapacity = std::clamp(nCapacity, 1, kMaxCapacity);
    m_nCount = std::min(m_nCount, m_nCapacity);
}

void CJitterEventList::Add(uint32_t nNowMs)
{
    m_nNewest = m_nNewest + 1 == kMaxCapacity ? 0 : m_nNewest + 1;
    m_times[m_nNewest] = nNowMs;
    m_nCount = std::min(m_nCount + 1, m_nCapacity);
}

void CJitterEventList::DropOlderThan(uint32_t nNowMs, uint32_t nAgeMs)
{
    // Ages are unsigned differences, so the 32-bit clock may wrap.
    while (m_nCount > 0 && nNowMs - At(m_nCount - 1) > nAgeMs) --m_nCount;
}

int32_t CJitterEventList::CountRecent(uint32_t nNowMs, uint32_t nAgeMs) const
{
    // The extra 1 makes the limit inclusive; at UINT32_MAX it would wrap to 0 and count nothing.
    return nAgeMs == UINT32_MAX ? m_nCount : CountYounger(nNowMs, nAgeMs + 1);
}

int32_t CJitterEventList::CountAged(uint32_t nNowMs, uint32_t nFromMs, uint32_t nToMs) const
{
    return nToMs <= nFromMs ? 0 : CountYounger(nNowMs, nToMs) - CountYounger(nNowMs, nFromMs);
}

int32_t CJitterEventList::CountYounger(uint32_t nNowMs, uint32_t nAgeMs) const
{
    int32_t nLo = 0;
    int32_t nHi = m_nCount;
    // Entries below nLo are younger, those from nHi on are not: ages 10, 500, 2900, 4000 against
    // 3001 give 3.
    while (nLo < nHi) {
        int32_t nMid = nLo + (nHi - nLo) / 2;
        if (nNowMs - At(nMid) < nAgeMs)
            nLo = nMid + 1;
        else
            nHi = nMid;
    }
    return nLo;
}
