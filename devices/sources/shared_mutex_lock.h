// A mutex shared with the hook process, owned for a scope: taken within 3000 ms (a mutex whose owner ended counts
// as taken) and released at the end of the scope.
#pragma once

#include "platform/win/named.h"
#include "platform/win/sync.h"

class CSharedMutexLock {
public:
    static constexpr DWORD kWaitMs = 3000;

    explicit CSharedMutexLock(HANDLE hMutex) : m_hMutex(hMutex)
    {
        const DWORD nWait = WaitForSingleObject(hMutex, kWaitMs);
        m_bHeld = nWait == WAIT_OBJECT_0 || nWait == WAIT_ABANDONED_0;
    }
    ~CSharedMutexLock()
    {
        if (m_bHeld) ReleaseMutex(m_hMutex);
    }
    CSharedMutexLock(const CSharedMutexLock&) = delete;
    CSharedMutexLock& operator=(const CSharedMutexLock&) = delete;
    bool Held() const { return m_bHeld; }

private:
    HANDLE m_hMutex;
    bool m_bHeld = false;
};
