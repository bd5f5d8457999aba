#include "comp/libKXEng/base/mms_timer.h"

#include <atomic>
#include <map>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "platform/mm/timer.h"
#include "platform/win/immortal.h"
#include "platform/win/sync.h"

namespace {

struct SharedTimer {
    CRITICAL_SECTION cs;
    // Identifier of the shared timer; 0 while none runs.
    UINT nTimerId = 0;
    // Written and read only on the timer thread.
    unsigned long long nTicks = 0;
    // Client event -> period in ms.
    std::map<HANDLE, UINT> mapEvent;
};

// The shared state lives for the whole process, lock included: registrations may race with a client's
// destruction, and the timer thread may tick while static destructors run.
SharedTimer& Shared()
{
    static platform::Immortal<SharedTimer> s_shared;
    return *s_shared;
}

void OnTick(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)
{
    SharedTimer& s = Shared();
    ++s.nTicks;
    CAutoLock lock(&s.cs);
    for (const auto& entry : s.mapEvent)
        if (s.nTicks % (entry.second / 20) == 0) SetEvent(entry.first);
}

std::atomic<bool> g_bFailRegistrations{false};

} // namespace

void CMMSTimer::FailRegistrationsForTest(bool bFail)
{
    g_bFailRegistrations.store(bFail);
}

CMMSTimer::~CMMSTimer()
{
    Unregister();
    if (m_hEvent) {
        CloseHandle(m_hEvent);
        m_hEvent = nullptr;
    }
}

int CMMSTimer::Register(int nPeriodMs)
{
    // A period of 0 would divide by zero on the timer thread.
    if (nPeriodMs <= 0 || nPeriodMs % 20 != 0) return 0;
    if (g_bFailRegistrations.load()) return 0;
    SharedTimer& s = Shared();
    CAutoLock lock(&s.cs);
    while (!m_hEvent) m_hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (s.nTimerId == 0) s.nTimerId = timeSetEvent(20, 1, &OnTick, 0, TIME_PERIODIC);
    if (s.mapEvent.find(m_hEvent) == s.mapEvent.end()) {
        try {
            s.mapEvent.emplace(m_hEvent, static_cast<UINT>(nPeriodMs));
        } catch (...) {
            KXLog("[Error][CMMSTimer::Register]: m_mapEvent insert error!\n");
            return 0;
        }
        m_nPeriod = static_cast<UINT>(nPeriodMs);
    }
    return 1;
}

void CMMSTimer::Unregister()
{
    SharedTimer& s = Shared();
    UINT nStop = 0;
    {
        CAutoLock lock(&s.cs);
        if (m_hEvent) s.mapEvent.erase(m_hEvent);
        if (s.mapEvent.empty() && s.nTimerId != 0) {
            nStop = s.nTimerId;
            s.nTimerId = 0;
        }
    }
    // Outside the lock: the tick in flight takes it, and the kill waits for that tick to return.
    if (nStop) timeKillEvent(nStop);
}

bool CMMSTimer::IsSharedTimerRunning()
{
    SharedTimer& s = Shared();
    CAutoLock lock(&s.cs);
    return s.nTimerId != 0;
}

void CMMSTimer::Close()
{
    if (m_nPeriod) {
        timeKillEvent(m_nPeriod);
        m_nPeriod = 0;
    }
    if (m_hEvent) {
        CloseHandle(m_hEvent);
        m_hEvent = nullptr;
    }
}
