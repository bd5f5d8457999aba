#include "comp/libKXEng/topo/stat_win.h"

#include "platform/win/sync.h"

void CStatBase::Watch(CAudRndBase* pRender, CJitterEx* const* apJitters, int32_t nJitters, CDmx* pDmx)
{
    ClearWatch();
    m_pRender = pRender;
    m_pDmx = pDmx;
    for (int32_t i = 0; apJitters != nullptr && i < nJitters && m_nJitters < kMaxJitters; ++i) {
        if (apJitters[i] != nullptr) m_apJitters[m_nJitters++] = apJitters[i];
    }
}

void CStatBase::ClearWatch()
{
    m_pRender = nullptr;
    m_apJitters.fill(nullptr);
    m_nJitters = 0;
    m_pDmx = nullptr;
}

CStatWin::CStatWin()
    : m_hRunning(CreateEventW(nullptr, FALSE, FALSE, nullptr)), m_hClose(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
}

CStatWin::~CStatWin()
{
    Close();
    for (HANDLE h : {m_hRunning, m_hClose}) {
        if (h != nullptr) CloseHandle(h);
    }
}

int32_t CStatWin::Open()
{
    // Without its close event the thread could never be ended.
    if (m_hRunning == nullptr || m_hClose == nullptr) return 1;
    // An open window stays as it is: a new thread would wait for the old one, which waits for its close.
    if (GetThreadHandle() != nullptr) return 0;
    if (StartThread() != 0) return 1;
    WaitForSingleObject(m_hRunning, INFINITE);
    return 0;
}

void CStatWin::Close()
{
    if (GetThreadHandle() == nullptr) return;
    SetEvent(m_hClose);
    StopThread();
}

DWORD CStatWin::SysThreadProc()
{
    SetEvent(m_hRunning);
    WaitForSingleObject(m_hClose, INFINITE);
    return 0;
}

void CStat::Start(CAudRndBase* pRender, CJitterEx* const* apJitters, int32_t nJitters, CDmx* pDmx)
{
    if (!m_bEnabled) return;
    Watch(pRender, apJitters, nJitters, pDmx);
    Open();
}

void CStat::Stop()
{
    if (!m_bEnabled) return;
    Close();
    ClearWatch();
}
