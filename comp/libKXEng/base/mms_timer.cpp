#include "comp/libKXEng/base/mms_timer.h"

#include <atomic>
#include <map>
#include <utility>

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
    // Written only on the timer thread; tests read it to know where the tick pattern stands.
    std::atomic<unsigned long long> nTicks{0};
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
    const unsigned long long nTicks = s.nTicks.fetch_add(1, std::memory_order_relaxed) + 1;
    CAutoLock lock(&s.cs);
    for (const auto& entry : s.mapEvent)
        if (nTicks % (entry.second / 20) == 0) SetEvent(entry.first);
}

// With the lock held: the client's event (made once), the shared timer (started when none runs) and the map
// entry. 1 when registered, 0 when any of the three failed.
int Enrol(SharedTimer& s, CMMSTimer* pClient, UINT nPeriodMs)
{
    // One attempt: retrying under the process-wide timer lock would stall every render thread and the tick.
    if (!pClient->m_hEvent) pClient->m_hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!pClient->m_hEvent) {
        KXLog("[Error][CMMSTimer::Register]: CreateEvent failed!\n");
        return 0;
    }
    // The shared timer runs exactly while a client is registered: without it no client gets in, so that none
    // waits for ticks that never come.
    if (s.nTimerId == 0) s.nTimerId = timeSetEvent(20, 1, &OnTick, 0, TIME_PERIODIC);
    if (s.nTimerId == 0) {
        KXLog("[Error][CMMSTimer::Register]: timeSetEvent failed!\n");
        return 0;
    }
    if (s.mapEvent.find(pClient->m_hEvent) == s.mapEvent.end()) {
        try {
            s.mapEvent.emplace(pClient->m_hEvent, nPeriodMs);
        } catch (...) {
            KXLog("[Error][CMMSTimer::Register]: m_mapEvent insert error!\n");
            return 0;
        }
        pClient->m_nPeriod = nPeriodMs;
    }
    return 1;
}

// With the lock held: when no client is left, takes the shared timer's identifier for the caller to kill once
// the lock is left (0 when there is nothing to kill).
UINT TakeIdleTimer(SharedTimer& s)
{
    if (!s.mapEvent.empty()) return 0;
    return std::exchange(s.nTimerId, 0u);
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
    UINT nStop = 0;
    int nRes = 0;
    {
        CAutoLock lock(&s.cs);
        nRes = Enrol(s, this, static_cast<UINT>(nPeriodMs));
        if (nRes == 0) nStop = TakeIdleTimer(s);
    }
    // Outside the lock: the tick in flight takes it, and the kill waits for that tick to return.
    if (nStop) timeKillEvent(nStop);
    return nRes;
}

void CMMSTimer::Unregister()
{
    SharedTimer& s = Shared();
    UINT nStop = 0;
    {
        CAutoLock lock(&s.cs);
        if (m_hEvent) s.mapEvent.erase(m_hEvent);
        nStop = TakeIdleTimer(s);
    }
    if (nStop) timeKillEvent(nStop);
}

unsigned long long CMMSTimer::GetTicks()
{
    return Shared().nTicks.load(std::memory_order_relaxed);
}

bool CMMSTimer::IsSharedTimerRunning()
{
    SharedTimer& s = Shared();
    CAutoLock lock(&s.cs);
    return s.nTimerId != 0;
}

void CMMSTimer::Close()
{
    if (const UINT nTimerId = m_nPeriod.exchange(0)) timeKillEvent(nTimerId);
    if (m_hEvent) {
        CloseHandle(m_hEvent);
        m_hEvent = nullptr;
    }
}
