// The thread wrapper every engine thread runs in. Owners derive from it (or hold one) and override
// SysThreadProc; they ask their thread to end (their own stop flag or event) before calling StopThread, which
// only waits. An owner stops its thread in its own destructor: by the time ~CSysThread runs, the derived part
// that SysThreadProc uses is gone.
//
// A body may call StopThread on its own object (it cannot wait for itself): that marks the stop and leaves the
// thread to the owner, whose later StopThread, StartThread or destruction still waits for the body to return.
#pragma once

#include <atomic>
#include <mutex>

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
    // Waits for the thread to end and closes it. From the thread's own body it only marks the stop.
    void StopThread();

    // The handle of the thread; null when none was started or the last one was waited for and closed.
    HANDLE GetThreadHandle() const { return m_hThread.load(std::memory_order_acquire); }
    // Whether the body asked for its own stop (cleared by the next StartThread).
    bool IsStopRequested() const { return m_bSelfStopped.load(std::memory_order_acquire); }

protected:
    virtual DWORD SysThreadProc();

private:
    static DWORD ThreadRoutine(void* pArg);
    // Waits for the thread (not on the thread itself) and closes its handle.
    void WaitAndClose(const char* pWhere);
    bool IsOwnThread() const;

    // Held by StartThread while it makes the thread and publishes its handle; the new thread takes it before its
    // body runs, so the body always sees its own handle.
    std::mutex m_startLock;
    std::atomic<HANDLE> m_hThread{nullptr};
    std::atomic<DWORD> m_nThreadId{0};
    std::atomic<bool> m_bSelfStopped{false};
    ThreadFunc m_pfnCallback = nullptr;
    void* m_pArg = nullptr;
};
