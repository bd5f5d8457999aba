// Wake latency of the engine's periodic threads through the kernel-object layer, beside a baseline of one
// std::mutex and std::condition_variable per event, in the same run.
//
// Seven threads (five render-like, one capture-like, one timer-like, at time-critical priority as the engine
// runs them) each wait on an auto-reset event of their own that a pacer sets every 20 ms, while a host thread
// sets, resets and polls two other events without pause. Reported: the latency from the set to the waiter's
// return (p50, p99, max in microseconds), the CPU time of the seven waiters (percent of one core) and the host
// loop's rate.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/win/sync.h"
#include "platform/win/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaiters = 7;
constexpr int kPeriods = 250; // 5 s of 20 ms periods
constexpr auto kPeriod = std::chrono::milliseconds(20);

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The kernel-object layer's events.
struct KernelEvents {
    using Event = HANDLE;
    static Event Make() { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }
    static void Set(Event e) { SetEvent(e); }
    static void Reset(Event e) { ResetEvent(e); }
    static bool Wait(Event e, DWORD nMs) { return WaitForSingleObject(e, nMs) == WAIT_OBJECT_0; }
    static void Close(Event e) { CloseHandle(e); }
};

// The baseline: every event with a lock and a condition variable of its own.
struct OwnLockEvent {
    std::mutex lock;
    std::condition_variable cv;
    bool bSet = false;
};

struct OwnLockEvents {
    using Event = OwnLockEvent*;
    static Event Make() { return new OwnLockEvent; }
    static void Set(Event e)
    {
        {
            std::lock_guard<std::mutex> guard(e->lock);
            e->bSet = true;
        }
        e->cv.notify_one();
    }
    static void Reset(Event e)
    {
        std::lock_guard<std::mutex> guard(e->lock);
        e->bSet = false;
    }
    static bool Wait(Event e, DWORD nMs)
    {
        std::unique_lock<std::mutex> lock(e->lock);
        auto ready = [e] { return e->bSet; };
        // A poll (0 ms) only looks, as the kernel layer's does.
        bool bOk = nMs == 0          ? e->bSet
                   : nMs == INFINITE ? (e->cv.wait(lock, ready), true)
                                     : e->cv.wait_for(lock, std::chrono::milliseconds(nMs), ready);
        if (bOk) e->bSet = false; // auto-reset
        return bOk;
    }
    static void Close(Event e) { delete e; }
};

double Percentile(std::vector<double>& values, double dFraction)
{
    if (values.empty()) return 0;
    size_t nAt = std::min(values.size() - 1, static_cast<size_t>(dFraction * values.size()));
    std::nth_element(values.begin(), values.begin() + nAt, values.end());
    return values[nAt];
}

template <class Events>
void BM_PeriodicWakeLatency(benchmark::State& state)
{
    for (auto _ : state) {
        typename Events::Event events[kWaiters];
        std::atomic<int64_t> setAt[kWaiters];
        std::vector<double> latencies[kWaiters];
        double waiterCpuMs[kWaiters] = {};
        std::atomic<bool> bStop{false};
        for (int i = 0; i < kWaiters; ++i) {
            events[i] = Events::Make();
            setAt[i] = 0;
            latencies[i].reserve(kPeriods + 1);
        }
        typename Events::Event hostA = Events::Make();
        typename Events::Event hostB = Events::Make();

        std::vector<std::thread> waiters;
        for (int i = 0; i < kWaiters; ++i) {
            waiters.emplace_back([&, i] {
                platform::SetCurrentThreadPriority(THREAD_PRIORITY_TIME_CRITICAL);
                const double dCpu0 = ThreadCpuMs();
                for (;;) {
                    Events::Wait(events[i], INFINITE);
                    const int64_t nNow = NowNs();
                    if (bStop.load()) break;
                    latencies[i].push_back((nNow - setAt[i].load()) / 1e3);
                }
                waiterCpuMs[i] = ThreadCpuMs() - dCpu0;
            });
        }
        std::atomic<long long> nHostOps{0};
        std::thread host([&] {
            long long nOps = 0;
            while (!bStop.load(std::memory_order_relaxed)) {
                Events::Set(hostA);
                Events::Reset(hostA);
                Events::Set(hostB);
                Events::Wait(hostB, 0);
                Events::Wait(hostA, 0);
                ++nOps;
            }
            nHostOps = nOps;
        });

        const auto tStart = Clock::now();
        auto tNext = tStart;
        for (int nPeriod = 0; nPeriod < kPeriods; ++nPeriod) {
            tNext += kPeriod;
            std::this_thread::sleep_until(tNext);
            for (int i = 0; i < kWaiters; ++i) {
                setAt[i] = NowNs();
                Events::Set(events[i]);
            }
        }
        std::this_thread::sleep_for(kPeriod);
        const double dSeconds = std::chrono::duration<double>(Clock::now() - tStart).count();
        bStop = true;
        for (int i = 0; i < kWaiters; ++i) Events::Set(events[i]);
        for (auto& t : waiters) t.join();
        host.join();

        std::vector<double> all;
        double dCpuMs = 0;
        for (int i = 0; i < kWaiters; ++i) {
            all.insert(all.end(), latencies[i].begin(), latencies[i].end());
            dCpuMs += waiterCpuMs[i];
            Events::Close(events[i]);
        }
        Events::Close(hostA);
        Events::Close(hostB);
        state.counters["wakes"] = static_cast<double>(all.size());
        state.counters["p50_us"] = Percentile(all, 0.50);
        state.counters["p99_us"] = Percentile(all, 0.99);
        state.counters["max_us"] = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
        state.counters["waiter_cpu_pct"] = dCpuMs / (dSeconds * 1e3) * 100;
        state.counters["host_kops_per_s"] = nHostOps.load() / dSeconds / 1e3;
    }
}

BENCHMARK_TEMPLATE(BM_PeriodicWakeLatency, KernelEvents)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_PeriodicWakeLatency, OwnLockEvents)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
