#include "comp/libKXEng/engine/engine_lock.h"

#include "platform/win/thread.h"

namespace {

thread_local int t_nHostCallbackDepth = 0;

} // namespace

CHostCallbackScope::CHostCallbackScope() { ++t_nHostCallbackDepth; }

CHostCallbackScope::~CHostCallbackScope() { --t_nHostCallbackDepth; }

bool CHostCallbackScope::Active() { return t_nHostCallbackDepth > 0; }

CEngineGate::CEngineGate(CEngineLock& lock, EngineEntry entry)
{
    if (!platform::IsPlatformThread() && !CHostCallbackScope::Active()) {
        EnterCriticalSection(&lock.m_cs);
    } else if (entry == EngineEntry::Lifecycle || !TryEnterCriticalSection(&lock.m_cs)) {
        return;
    }
    m_pcs = &lock.m_cs;
}

CEngineGate::~CEngineGate()
{
    if (m_pcs) LeaveCriticalSection(m_pcs);
}
