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

CStatWin::CStatWin() : m_hClose(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CStatWin::~CStatWin()
{
    Close();
    if (m_hClose != nullptr) CloseHandle(m_hClose);
}

int32_t CStatWin::Open()
{
    // Without its close event the thread could never be ended.
    if (m_hClose == nullptr) return 1;
    return StartThread();
}

void CStatWin::Close()
{
    if (GetThreadHandle() == nullptr) return;
    SetEvent(m_hClose);
    StopThread();
}

DWORD CStatWin::SysThreadProc()
{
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
