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
    std::lock_guard<std::mutex> guard(m_startLock);
    m_pfnCallback = pfnCallback;
    m_pArg = pArg;
    m_bSelfStopped.store(false, std::memory_order_relaxed);
    DWORD nThreadId = 0;
    HANDLE hThread = CreateThread(nullptr, 0, &CSysThread::ThreadRoutine, this, 0, &nThreadId);
    m_nThreadId.store(hThread ? nThreadId : 0, std::memory_order_relaxed);
    m_hThread.store(hThread, std::memory_order_release);
    return hThread ? 0 : 1;
}

void CSysThread::StopThread()
{
    if (IsOwnThread()) {
        // The body stops itself: the owner still joins it later. Its callback stays until the body returns.
        m_bSelfStopped.store(true, std::memory_order_release);
        return;
    }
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
    // Until StartThread has published the handle.
    { std::lock_guard<std::mutex> guard(pThis->m_startLock); }
    DWORD nResult = pThis->SysThreadProc();
    CoUninitialize();
    return nResult;
}

bool CSysThread::IsOwnThread() const
{
    return GetThreadHandle() != nullptr && m_nThreadId.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

// A thread is never terminated: one that outlives the time limit is reported and waited for, so that its object
// is never freed under it.
void CSysThread::WaitAndClose(const char* pWhere)
{
    HANDLE hThread = GetThreadHandle();
    if (!hThread) return;
    // On the thread itself (an object destroyed or restarted by its own body) waiting would never end: the
    // handle is only closed.
    if (!IsOwnThread() && WaitForSingleObject(hThread, kStopWaitMs) == WAIT_TIMEOUT) {
        KXLog("[Error][CSysThread][%s]: thread did not end within %u ms, still waiting\n", pWhere,
              static_cast<unsigned>(kStopWaitMs));
        WaitForSingleObject(hThread, INFINITE);
    }
    m_nThreadId.store(0, std::memory_order_relaxed);
    m_hThread.store(nullptr, std::memory_order_release);
    CloseHandle(hThread);
}
