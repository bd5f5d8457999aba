// The engine's one lock around host operations, and the entry rule for calls that arrive on an engine thread.
//
// Host threads wait for the lock. A thread that the platform layer started (a node thread, the multimedia
// timer, a virtual device) is inside a host callback when it calls in: there Init, Uninit, Start and Stop are
// refused at once (they would wait for that very thread), and other operations are refused while another
// thread holds the lock, since that thread may be waiting for this one. A host thread inside the host's event
// handler (a device check raises its events on the caller's thread) is refused the life cycle too: it would
// tear down the device whose check is still on its stack.
#pragma once

#include "platform/win/sync.h"

class CEngineLock {
public:
    CEngineLock() { InitializeCriticalSection(&m_cs); }
    ~CEngineLock() { DeleteCriticalSection(&m_cs); }
    CEngineLock(const CEngineLock&) = delete;
    CEngineLock& operator=(const CEngineLock&) = delete;

private:
    friend class CEngineGate;
    CRITICAL_SECTION m_cs;
};

enum class EngineEntry {
    Lifecycle, // Init, Uninit, Start, Stop
    Call,      // every other serialised operation
};

// Marks the calling thread as inside the host's event handler while it lives.
class CHostCallbackScope {
public:
    CHostCallbackScope();
    ~CHostCallbackScope();
    CHostCallbackScope(const CHostCallbackScope&) = delete;
    CHostCallbackScope& operator=(const CHostCallbackScope&) = delete;

    static bool Active();
};

class CEngineGate {
public:
    CEngineGate(CEngineLock& lock, EngineEntry entry);
    ~CEngineGate();
    CEngineGate(const CEngineGate&) = delete;
    CEngineGate& operator=(const CEngineGate&) = delete;

    // The caller answers -1 (false for a yes/no query) and does nothing.
    bool Refused() const { return m_pcs == nullptr; }

private:
    CRITICAL_SECTION* m_pcs = nullptr;
};
