// Multimedia timers. One timer thread of the process fires every timer, at time-critical priority, on the
// process clock: with a manual clock installed, advancing the clock fires what became due before it returns.
#pragma once

#include "platform/mm/mmsystem.h"

using LPTIMECALLBACK = void (*)(UINT nTimerId, UINT nMsg, DWORD_PTR nUser, DWORD_PTR nReserved1,
                                DWORD_PTR nReserved2);

constexpr UINT TIME_ONESHOT = 0x0000;
constexpr UINT TIME_PERIODIC = 0x0001;
constexpr UINT TIME_CALLBACK_FUNCTION = 0x0000;
// With this flag the callback argument is an event handle (cast to LPTIMECALLBACK) that each tick sets.
constexpr UINT TIME_CALLBACK_EVENT_SET = 0x0010;

// Starts a timer that fires after nDelay ms, and every nDelay ms when periodic. A periodic timer started while
// another of the same period runs ticks on that timer's grid: its first tick is the first of that grid at least
// nDelay ms away, so one wake of the timer thread fires both. Returns its identifier (never 0), or 0 when it
// cannot be started (a delay of 0, a null callback or event). Ticks that a stalled clock or a large manual step
// skipped are fired one after the other.
MMRESULT timeSetEvent(UINT nDelay, UINT nResolution, LPTIMECALLBACK pfnCallback, DWORD_PTR nUser, UINT nFlags);
// Stops a timer. When its callback runs at this moment on the timer thread, the call waits for it to return
// (unless it is made from that callback), so that no tick of the timer follows.
MMRESULT timeKillEvent(UINT nTimerId);

// Resolution requests are counted in pairs; the timers always run at 1 ms resolution.
MMRESULT timeBeginPeriod(UINT nPeriod);
MMRESULT timeEndPeriod(UINT nPeriod);

namespace platform {
// How many timeBeginPeriod requests of nPeriod are outstanding (tests check that devices pair them).
int TimePeriodDepth(UINT nPeriod);
} // namespace platform
