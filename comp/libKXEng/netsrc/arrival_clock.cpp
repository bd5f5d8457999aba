#include "comp/libKXEng/netsrc/arrival_clock.h"

#include <atomic>

#include "platform/win/clock.h"

namespace {
std::atomic<uint64_t> g_nLastArrivalMs{0};
} // namespace

int64_t NextArrivalMs()
{
    uint64_t nLast = g_nLastArrivalMs.load(std::memory_order_relaxed);
    for (;;) {
        uint64_t nNow = GetTickCount64();
        // Two packets in the same millisecond still get distinct stamps.
        uint64_t nStamp = nNow == nLast ? nNow + 1 : nNow;
        if (g_nLastArrivalMs.compare_exchange_weak(nLast, nStamp, std::memory_order_relaxed))
            return static_cast<int64_t>(nStamp);
    }
}
