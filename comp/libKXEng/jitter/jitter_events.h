// The jitter buffer's event lists: the timeGetTime values of frames stored (arrivals) and of positions handed
// out or concealed (outputs) while playing. They measure how far the input and the output drift apart.
#pragma once

#include <cstdint>

class CJitterEventList {
public:
    // Room for twice the 15 s history of 20 ms events: a flood of arrivals cannot grow the list further.
    static constexpr int32_t kMaxCapacity = 1500;

    // The entries kept: at most nCapacity (capped at kMaxCapacity), the oldest go first.
    void SetCapacity(int32_t nCapacity);
    void Add(uint32_t nNowMs);
    // Drops the entries more than nAgeMs older than nNowMs.
    void DropOlderThan(uint32_t nNowMs, uint32_t nAgeMs);
    // Entries from the newest back to the first that is more than nAgeMs older than nNowMs.
    int32_t CountRecent(uint32_t nNowMs, uint32_t nAgeMs) const;
    // Entries whose age lies in [nFromMs, nToMs).
    int32_t CountAged(uint32_t nNowMs, uint32_t nFromMs, uint32_t nToMs) const;
    void Clear() { m_nCount = 0; }
    int32_t GetCount() const { return m_nCount; }
    int32_t GetCapacity() const { return m_nCapacity; }

private:
    // The number of entries younger than nAgeMs: entries are added in time order, so ages grow with i.
    int32_t CountYounger(uint32_t nNowMs, uint32_t nAgeMs) const;
    // i = 0 is the newest entry.
    uint32_t At(int32_t i) const
    {
        int32_t k = m_nNewest - i;
        return m_times[k < 0 ? k + kMaxCapacity : k];
    }

    uint32_t m_times[kMaxCapacity] = {};
    int32_t m_nNewest = kMaxCapacity - 1;
    int32_t m_nCount = 0;
    int32_t m_nCapacity = kMaxCapacity;
};
