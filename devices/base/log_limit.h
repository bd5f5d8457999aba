// Log lines that a device writes only for their first N occurrences in the process. Each call site has its own
// counter, shared by every device object and thread:
//     KXLOG_FIRST(10, "[WARNING] ...\n", ...);
#pragma once

#include <atomic>
#include <cstdint>

#include "comp/libKXEng/base/log.h"

class CLogLimit {
public:
    explicit constexpr CLogLimit(uint32_t nMax) : m_nMax(nMax) {}

    // True for the first nMax calls of the process, false afterwards.
    bool Allow()
    {
        uint32_t nSeen = m_nSeen.load(std::memory_order_relaxed);
        while (nSeen < m_nMax)
            if (m_nSeen.compare_exchange_weak(nSeen, nSeen + 1, std::memory_order_relaxed)) return true;
        return false;
    }
    uint32_t Seen() const { return m_nSeen.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> m_nSeen{0};
    const uint32_t m_nMax;
};

#define KXLOG_FIRST(nMax, ...)                                                                                       \
    do {                                                                                                             \
        static CLogLimit s_kxLogLimit(nMax);                                                                         \
        if (s_kxLogLimit.Allow()) KXLog(__VA_ARGS__);                                                                \
    } while (0)
