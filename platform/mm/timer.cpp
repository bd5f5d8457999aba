#include "platform/mm/timer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>

#include "platform/win/clock.h"
#include "platform/win/immortal.h"
#include "platform/win/kobject.h"
#include "platform/win/sync.h"
#include "platform/win/thread.h"

namespace {

struct Timer {
    int64_t nDue;
    int64_t nPeriod; // 0 for one-shot
    LPTIMECALLBACK pfnCallback;
    HANDLE hEvent; // a reference of our own when the timer sets an event
    DWORD_PTR nUser;
};

// The timer thread runs while timers exist: it starts with the first timer and the kill of the last one joins
// it, so that an idle engine has no thread of its own and the library can be unloaded.
class CTimerService {
public:
    CTimerService()
    {
        platform::AddClockListener([this] { CatchUp(); });
    }

    // 0 when the timer cannot be stored or the timer thread cannot be started (nothing is left behind then).
    MMRESULT Add(Timer timer)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        UINT nId = m_nLastId + 1;
        if (nId == 0) ++nId;
        JoinGridLocked(&timer);
        try {
            m_timers.emplace(nId, timer);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        if (!m_thread.joinable() && !StartThreadLocked()) {
            m_timers.erase(nId);
            return 0;
        }
        m_nLastId = nId;
        SetEvent(m_hWake);
        return nId;
    }

    MMRESULT Kill(UINT nId)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        auto it = m_timers.find(nId);
        if (it == m_timers.end()) return MMSYSERR_INVALPARAM;
        HANDLE hEvent = it->second.hEvent;
        m_timers.erase(it);
        const bool bOnTimerThread = std::this_thread::get_id() == m_thread.get_id();
        if (!bOnTimerThread) m_changed.wait(lock, [this, nId] { return m_nRunning != nId; });
        std::thread stopped;
        HANDLE hWake = m_hWake;
        if (m_timers.empty() && !bOnTimerThread && m_thread.joinable()) {
            ++m_nGeneration; // the running thread sees it and leaves
            stopped = std::move(m_thread);
            m_hWake = nullptr;
        }
        SetEvent(hWake);
        lock.unlock();
        if (hEvent) platform::kernel::FromHandle(hEvent)->Release();
        if (stopped.joinable()) {
            stopped.join();
            CloseHandle(hWake);
        }
        return TIMERR_NOERROR;
    }

private:
    // A periodic timer beside a running one of the same period ticks with it (the render devices' shared timer
    // and a capture device's own both run at 20 ms): its first tick moves onto that timer's grid, to the first
    // tick there no earlier than its own due time, so that one wake of the timer thread serves both and their
    // threads wake together rather than twice per period.
    void JoinGridLocked(Timer* pTimer) const
    {
        if (pTimer->nPeriod == 0) return;
        for (const auto& entry : m_timers) {
            const Timer& other = entry.second;
            if (other.nPeriod != pTimer->nPeriod) continue;
            // How far its own due time lies past a tick of that grid.
            const int64_t nPast = ((pTimer->nDue - other.nDue) % other.nPeriod + other.nPeriod) % other.nPeriod;
            if (nPast != 0) pTimer->nDue += other.nPeriod - nPast;
            return;
        }
    }

    bool StartThreadLocked()
    {
        m_hWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!m_hWake) return false;
        try {
            m_thread = std::thread(&CTimerService::Run, this, ++m_nGeneration, m_hWake);
        } catch (...) {
            CloseHandle(m_hWake);
            m_hWake = nullptr;
            return false;
        }
        return true;
    }

    void Run(unsigned nGeneration, HANDLE hWake)
    {
        platform::MarkPlatformThread();
        // Named, so that a host's profile (and the call benchmark) tells the sound system's time from its own.
        pthread_setname_np(pthread_self(), "zavo-mmtimer");
        platform::SetCurrentThreadPriority(THREAD_PRIORITY_TIME_CRITICAL);
        platform::kernel::MarkServiceThread();
        for (;;) {
            DWORD nWaitMs = INFINITE;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                if (nGeneration != m_nGeneration) return;
                FireDue(lock);
                if (!m_timers.empty()) {
                    int64_t nNext = INT64_MAX;
                    for (const auto& entry : m_timers) nNext = std::min(nNext, entry.second.nDue);
                    const int64_t nLeft = nNext - platform::ClockNow100ns();
                    nWaitMs = nLeft <= 0 ? 0 : static_cast<DWORD>((nLeft + 9999) / 10000);
                }
            }
            WaitForSingleObject(hWake, nWaitMs);
        }
    }

    // Fires every tick that is due now, earliest first; the callbacks run without the service lock.
    void FireDue(std::unique_lock<std::mutex>& lock)
    {
        for (;;) {
            const int64_t nNow = platform::ClockNow100ns();
            auto due = m_timers.end();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
                if (it->second.nDue <= nNow && (due == m_timers.end() || it->second.nDue < due->second.nDue)) due = it;
            if (due == m_timers.end()) {
                m_changed.notify_all();
                return;
            }
            const UINT nId = due->first;
            Timer timer = due->second;
            if (timer.nPeriod > 0) {
                due->second.nDue += timer.nPeriod;
            } else {
                m_timers.erase(due);
            }
            if (timer.hEvent) platform::kernel::FromHandle(timer.hEvent)->AddRef();
            m_nRunning = nId;
            lock.unlock();
            if (timer.hEvent) {
                SetEvent(timer.hEvent);
                platform::kernel::FromHandle(timer.hEvent)->Release();
            } else {
                timer.pfnCallback(nId, 0, timer.nUser, 0, 0);
            }
            lock.lock();
            m_nRunning = 0;
            if (timer.nPeriod == 0 && timer.hEvent) platform::kernel::FromHandle(timer.hEvent)->Release();
            m_changed.notify_all();
        }
    }

    // After a manual clock moved: wait (in real time, bounded) until every tick that became due has fired.
    void CatchUp()
    {
        const int64_t nTarget = platform::ClockNow100ns();
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_timers.empty() || std::this_thread::get_id() == m_thread.get_id()) return;
        SetEvent(m_hWake);
        // Judged by the timers' own due times, not by a stamp of an earlier pass: a clock replaced by a new
        // manual clock may stand before the old one.
        m_changed.wait_for(lock, std::chrono::seconds(10), [this, nTarget] {
            if (m_nRunning != 0) return false;
            for (const auto& entry : m_timers)
                if (entry.second.nDue <= nTarget) return false;
            return true;
        });
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<UINT, Timer> m_timers;
    UINT m_nLastId = 0;
    UINT m_nRunning = 0;
    unsigned m_nGeneration = 0;
    HANDLE m_hWake = nullptr;
    std::thread m_thread;
};

CTimerService& Service()
{
    static platform::Immortal<CTimerService> s_service;
    return *s_service;
}

std::mutex g_periodLock;
std::map<UINT, int> g_periods;

} // namespace

MMRESULT timeSetEvent(UINT nDelay, UINT, LPTIMECALLBACK pfnCallback, DWORD_PTR nUser, UINT nFlags)
{
    if (nDelay == 0 || !pfnCallback) return 0;
    Timer timer{};
    timer.nPeriod = (nFlags & TIME_PERIODIC) ? static_cast<int64_t>(nDelay) * 10000 : 0;
    timer.nUser = nUser;
    if (nFlags & TIME_CALLBACK_EVENT_SET) {
        timer.hEvent = reinterpret_cast<HANDLE>(pfnCallback);
        platform::kernel::FromHandle(timer.hEvent)->AddRef();
    } else {
        timer.pfnCallback = pfnCallback;
    }
    timer.nDue = platform::ClockNow100ns() + static_cast<int64_t>(nDelay) * 10000;
    MMRESULT nId = Service().Add(timer);
    // A timer that could not be started keeps no reference to its event.
    if (nId == 0 && timer.hEvent) platform::kernel::FromHandle(timer.hEvent)->Release();
    return nId;
}

MMRESULT timeKillEvent(UINT nTimerId) { return nTimerId == 0 ? MMSYSERR_INVALPARAM : Service().Kill(nTimerId); }

MMRESULT timeBeginPeriod(UINT nPeriod)
{
    if (nPeriod == 0 || nPeriod > 1000000) return TIMERR_NOCANDO;
    std::lock_guard<std::mutex> guard(g_periodLock);
    ++g_periods[nPeriod];
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT nPeriod)
{
    std::lock_guard<std::mutex> guard(g_periodLock);
    auto it = g_periods.find(nPeriod);
    if (it == g_periods.end()) return TIMERR_NOCANDO;
    if (--it->second == 0) g_periods.erase(it);
    return TIMERR_NOERROR;
}

namespace platform {
int TimePeriodDepth(UINT nPeriod)
{
    std::lock_guard<std::mutex> guard(g_periodLock);
    auto it = g_periods.find(nPeriod);
    return it == g_periods.end() ? 0 : it->second;
}
} // namespace platform
