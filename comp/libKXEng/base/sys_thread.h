// The thread wrapper every engine thread runs in. Owners derive from it (or hold one) and override
// SysThreadProc; they ask their thread to end (their own stop flag or event) before calling StopThread, which
// only waits. An owner stops its thread in its own destructor: by the time ~CSysThread runs, the derived part
// that SysThreadProc uses is gone.
#pragma once

#include "platform/win/types.h"

class CSysThread {
public:
    using ThreadFunc = DWORD (*)(void* pArg);

    CSysThread() = default;
    virtual ~CSysThread();
    CSysThread(const CSysThread&) = delete;
    CSysThread& operator=(const CSysThread&) = delete;

    // Waits for an earlier thread of this object to end, then starts a new one whose body is SysThreadProc; the
    // default body runs pfnCallback(pArg) when one is given. 0 on success, 1 when the thread could not be made.
    int StartThread(ThreadFunc pfnCallback = nullptr, void* pArg = nullptr);
    // Waits for the thread to end and closes it.
    void StopThread();

    HANDLE GetThreadHandle() const { return m_hThread; }

protected:
    virtual DWORD SysThreadProc();

private:
    static DWORD ThreadRoutine(void* pArg);
    void WaitAndClose(const char* pWhere);

    HANDLE m_hThread = nullptr;
    ThreadFunc m_pfnCallback = nullptr;
    void* m_pArg = nullptr;
};
