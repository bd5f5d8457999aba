// The process clock. timeGetTime, GetTickCount64, QueryPerformanceCounter, Sleep, every timed wait and the
// multimedia timers read this one clock, so a test can replace it with a manual clock and drive all of them.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/win/types.h"

namespace platform {

// A source of monotonic time in 100-ns units.
class IClock {
public:
    virtual ~IClock() = default;
    virtual int64_t Now100ns() const = 0;
};

// Installs pClock as the process clock; null restores the real monotonic clock. The caller keeps ownership and
// keeps the clock alive while it is installed.
void SetProcessClock(IClock* pClock);

// True while a manual clock (or any clock other than the real one) is installed.
bool IsProcessClockReplaced();

int64_t ClockNow100ns();

// Listeners run after the installed manual clock has moved, on the thread that moved it: the kernel layer wakes
// its timed waits, the multimedia timers fire what has become due. Registered once per layer for the process.
void AddClockListener(std::function<void()> fnOnAdvance);

// A clock that moves only when a test advances it. Advance returns after every timed wait that has expired has
// been woken and every multimedia timer that has become due has run.
class CManualClock : public IClock {
public:
    explicit CManualClock(int64_t nStart100ns = 0) : m_nNow(nStart100ns) {}
    int64_t Now100ns() const override;
    void Advance100ns(int64_t nDelta);
    void AdvanceMs(int64_t nMs) { Advance100ns(nMs * 10000); }

private:
    int64_t m_nNow;
};

} // namespace platform

// Milliseconds since the clock's origin, wrapping at 32 bits.
DWORD timeGetTime();
ULONGLONG GetTickCount64();
// The performance counter runs at 10 MHz: one count is 100 ns.
BOOL QueryPerformanceCounter(LARGE_INTEGER* pCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* pFrequency);
