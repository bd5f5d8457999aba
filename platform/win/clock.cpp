#include "platform/win/clock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace platform {
namespace {

class CRealClock : public IClock {
public:
    int64_t Now100ns() const override
    {
        auto d = std::chrono::steady_clock::now() - m_origin;
        return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 100;
    }

private:
    // An origin a little in the past keeps the first readings non-zero, as a system clock's are.
    std::chrono::steady_clock::time_point m_origin = std::chrono::steady_clock::now() - std::chrono::seconds(1);
};

// Process-lifetime state is deliberately never destroyed: detached threads and timers may still read the clock
// while static destructors run at exit.
CRealClock& RealClock()
{
    static CRealClock* s_pClock = new CRealClock;
    return *s_pClock;
}

std::atomic<IClock*> g_pClock{nullptr};
// Guards the manual clock's value, so that a reader never sees a half-written 64-bit time.
std::mutex g_manualLock;

struct Listeners {
    std::mutex lock;
    std::vector<std::function<void()>> list;
};

Listeners& ClockListeners()
{
    static Listeners* s_pListeners = new Listeners;
    return *s_pListeners;
}

} // namespace

void SetProcessClock(IClock* pClock)
{
    g_pClock.store(pClock);
    // Waits that were timed on the old clock re-evaluate their deadlines on the new one.
    std::vector<std::function<void()>> list;
    {
        std::lock_guard<std::mutex> guard(ClockListeners().lock);
        list = ClockListeners().list;
    }
    for (auto& fn : list) fn();
}

bool IsProcessClockReplaced() { return g_pClock.load() != nullptr; }

int64_t ClockNow100ns()
{
    IClock* pClock = g_pClock.load();
    return pClock ? pClock->Now100ns() : RealClock().Now100ns();
}

void AddClockListener(std::function<void()> fnOnAdvance)
{
    std::lock_guard<std::mutex> guard(ClockListeners().lock);
    ClockListeners().list.push_back(std::move(fnOnAdvance));
}

int64_t CManualClock::Now100ns() const
{
    std::lock_guard<std::mutex> guard(g_manualLock);
    return m_nNow;
}

void CManualClock::Advance100ns(int64_t nDelta)
{
    {
        std::lock_guard<std::mutex> guard(g_manualLock);
        m_nNow += nDelta;
    }
    std::vector<std::function<void()>> list;
    {
        std::lock_guard<std::mutex> guard(ClockListeners().lock);
        list = ClockListeners().list;
    }
    for (auto& fn : list) fn();
}

} // namespace platform

DWORD timeGetTime() { return static_cast<DWORD>(platform::ClockNow100ns() / 10000); }

ULONGLONG GetTickCount64() { return static_cast<ULONGLONG>(platform::ClockNow100ns() / 10000); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* pCount)
{
    if (!pCount) return FALSE;
    pCount->QuadPart = platform::ClockNow100ns();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* pFrequency)
{
    if (!pFrequency) return FALSE;
    pFrequency->QuadPart = 10000000;
    return TRUE;
}
