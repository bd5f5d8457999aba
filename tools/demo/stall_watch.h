// The host's own clock and its watch for stalls of its process: a machine that stops a process (load, SIGSTOP)
// stops the engine's threads with it, and what a call sounds like around such a stall is not the engine's doing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zavo_demo {

// The system's monotonic clock in 100-ns units: the clock of the sound system's files, the same in every process.
int64_t MonotonicNow100ns();

// A span of that clock. Plain record: it crosses between the two processes of a call as is.
struct STimeSpan {
    int64_t nFrom = 0, nTo = 0;
};

// A thread that wakes every few milliseconds and notes each wake-up that came late by more than kMinStallMs: the
// process (or the whole machine) did not run it in between.
class CStallWatch {
public:
    static constexpr int kMinStallMs = 100; // below the renderer's 120 ms queue a late thread is heard as nothing
    CStallWatch();
    ~CStallWatch();
    CStallWatch(const CStallWatch&) = delete;
    CStallWatch& operator=(const CStallWatch&) = delete;

    std::vector<STimeSpan> Stalls() const;

private:
    void Run();
    mutable std::mutex m_lock;
    std::vector<STimeSpan> m_stalls;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

} // namespace zavo_demo
