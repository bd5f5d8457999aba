// Scoped critical-section lock: entered when made, left when destroyed, also when an exception passes.
#pragma once

#include "platform/win/sync.h"

class CAutoLock {
public:
    explicit CAutoLock(CRITICAL_SECTION* pcs) : m_pcs(pcs) { EnterCriticalSection(m_pcs); }
    ~CAutoLock() { LeaveCriticalSection(m_pcs); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CRITICAL_SECTION* m_pcs;
};
