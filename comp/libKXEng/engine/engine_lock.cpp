#include "comp/libKXEng/engine/engine_lock.h"

#include "platform/win/thread.h"

CEngineGate::CEngineGate(CEngineLock& lock, EngineEntry entry)
{
    if (!platform::IsPlatformThread()) {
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
