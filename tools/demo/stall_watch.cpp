/*
 * A thread measures its own short sleeps against the monotonic clock and records the spans in
 * which it ran far too late, while Stalls returns a copy under the lock and so may be called as
 * the watch runs.
 */
#include "tools/demo/stall_watch.h"

#include <chrono>
#include <time.h>

namespace zavo_demo {

int64_t MonotonicNow100ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

CStallWatch::CStallWatch() : m_thread([this] { Run(); }) {}

CStallWatch::~CStallWatch()
{
    m_bStop = true;
    m_thread.join();
}

std::vector<STimeSpan> CStallWatch::Stalls() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_stalls;
}

void CStallWatch::Run()
{
    constexpr int kTickMs = 5;
    int64_t nLast = MonotonicNow100ns();
    while (!m_bStop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
        const int64_t nNow = MonotonicNow100ns();
        // The limit is 105 ms, or 1,050,000 units: a wake-up after 104 ms is ignored, one after
        // 110 ms is kept as a 110 ms span.
        if (nNow - nLast > int64_t(kTickMs + kMinStallMs) * 10000) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stalls.push_back(STimeSpan{nLast, nNow});
        }
        nLast = nNow;
    }
}

} // namespace zavo_demo
