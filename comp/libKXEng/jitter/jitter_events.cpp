#include "comp/libKXEng/jitter/jitter_events.h"

#include <algorithm>

void CJitterEventList::SetCapacity(int32_t nCapacity)
{
    m_nCapacity = std::clamp(nCapacity, 1, kMaxCapacity);
    m_nCount = std::min(m_nCount, m_nCapacity);
}

void CJitterEventList::Add(uint32_t nNowMs)
{
    m_nNewest = (m_nNewest + 1) % kMaxCapacity;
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
    int32_t n = 0;
    while (n < m_nCount && nNowMs - At(n) <= nAgeMs) ++n;
    return n;
}

int32_t CJitterEventList::CountAged(uint32_t nNowMs, uint32_t nFromMs, uint32_t nToMs) const
{
    int32_t n = 0;
    for (int32_t i = 0; i < m_nCount; ++i) {
        uint32_t nAge = nNowMs - At(i);
        if (nAge >= nToMs) break;
        if (nAge >= nFromMs) ++n;
    }
    return n;
}
