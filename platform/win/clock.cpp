#include "platform/win/clock.h"

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/win/immortal.h"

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

CRealClock& RealClock()
{
    static Immortal<CRealClock> s_clock;
    return *s_clock;
}

std::atomic<IClock*> g_pClock{nullptr};
// Held while a replaced clock is read and while the clock is replaced, so that once SetProcessClock returns no
// thread still reads the clock it took out (which its owner may then destroy).
std::mutex g_installLock;
// Guards the manual clock's value, so that a reader never sees a half-written 64-bit time.
std::mutex g_manualLock;

// One listener per layer (kernel waits, multimedia timers); small captures keep them free of heap memory.
struct Listeners {
    std::mutex lock;
    std::array<std::function<void()>, 4> list;
    size_t nCount = 0;
};

Listeners& ClockListeners()
{
    static Immortal<Listeners> s_listeners;
    return *s_listeners;
}

void NotifyListeners()
{
    Listeners& listeners = ClockListeners();
    std::array<std::function<void()>, 4> list;
    size_t nCount;
    {
        std::lock_guard<std::mutex> guard(listeners.lock);
        list = listeners.list;
        nCount = listeners.nCount;
    }
    for (size_t i = 0; i < nCount; ++i) list[i]();
}

} // namespace

void SetProcessClock(IClock* pClock)
{
    {
        std::lock_guard<std::mutex> guard(g_installLock);
        g_pClock.store(pClock);
    }
    // Waits that were timed on the old clock re-evaluate their deadlines on the new one.
    NotifyListeners();
}

bool IsProcessClockReplaced() { return g_pClock.load() != nullptr; }

int64_t ClockNow100ns()
{
    if (g_pClock.load() == nullptr) return RealClock().Now100ns();
    std::lock_guard<std::mutex> guard(g_installLock);
    IClock* pClock = g_pClock.load();
    return pClock ? pClock->Now100ns() : RealClock().Now100ns();
}

void AddClockListener(std::function<void()> fnOnAdvance)
{
    Listeners& listeners = ClockListeners();
    std::lock_guard<std::mutex> guard(listeners.lock);
    if (listeners.nCount < listeners.list.size()) listeners.list[listeners.nCount++] = std::move(fnOnAdvance);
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
    NotifyListeners();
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
