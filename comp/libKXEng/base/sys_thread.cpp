#include "comp/libKXEng/base/sys_thread.h"

#include "comp/libKXEng/base/log.h"
#include "platform/win/com.h"
#include "platform/win/sync.h"
#include "platform/win/thread.h"

namespace {
constexpr DWORD kStopWaitMs = 30000;
} // namespace

CSysThread::~CSysThread() { WaitAndClose("~CSysThread"); }

int CSysThread::StartThread(ThreadFunc pfnCallback, void* pArg)
{
    WaitAndClose("StartThread");
    m_pfnCallback = pfnCallback;
    m_pArg = pArg;
    m_hThread = CreateThread(nullptr, 0, &CSysThread::ThreadRoutine, this, 0, nullptr);
    return m_hThread ? 0 : 1;
}

void CSysThread::StopThread()
{
    WaitAndClose("StopThread");
    m_pfnCallback = nullptr;
    m_pArg = nullptr;
}

DWORD CSysThread::SysThreadProc() { return m_pfnCallback ? m_pfnCallback(m_pArg) : 0; }

DWORD CSysThread::ThreadRoutine(void* pArg)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    auto* pThis = static_cast<CSysThread*>(pArg);
    if (!pThis) {
        CoUninitialize();
        return static_cast<DWORD>(-1);
    }
    DWORD nResult = pThis->SysThreadProc();
    CoUninitialize();
    return nResult;
}

// A thread is never terminated: one that outlives the time limit is reported and waited for, so that its object
// is never freed under it.
void CSysThread::WaitAndClose(const char* pWhere)
{
    if (!m_hThread) return;
    // Called from the thread itself (a body that stops its own object): waiting would never end.
    if (GetThreadId(m_hThread) != GetCurrentThreadId()) {
        if (WaitForSingleObject(m_hThread, kStopWaitMs) == WAIT_TIMEOUT) {
            KXLog("[Error][CSysThread][%s]: thread did not end within %u ms, still waiting\n", pWhere,
                  static_cast<unsigned>(kStopWaitMs));
            WaitForSingleObject(m_hThread, INFINITE);
        }
    }
    CloseHandle(m_hThread);
    m_hThread = nullptr;
}
