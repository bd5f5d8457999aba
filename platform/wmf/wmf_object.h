// Reference counting and QueryInterface for the objects of the writer's backends.
#pragma once

#include <atomic>
#include <initializer_list>
#include <utility>

#include "platform/wmf/wmf_interfaces.h"

// One interface an object answers to.
struct WmfIidEntry {
    const GUID* pIid;
    IWmfUnknown* pInterface;
};

// Hands out the entry whose identifier matches (the first one for IID_IWmfUnknown) with a reference added.
inline HRESULT WmfQuery(REFIID riid, void** ppv, std::initializer_list<WmfIidEntry> entries)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    for (const WmfIidEntry& entry : entries) {
        if (*entry.pIid == riid || riid == IID_IWmfUnknown) {
            entry.pInterface->AddRef();
            *ppv = entry.pInterface;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

// AddRef and Release of an object that starts with one reference for its maker and deletes itself at 0.
#define WMF_COUNTED_OBJECT                                                                                     \
public:                                                                                                        \
    ULONG AddRef() override { return ++m_nRefs; }                                                              \
    ULONG Release() override                                                                                   \
    {                                                                                                          \
        ULONG nLeft = --m_nRefs;                                                                               \
        if (nLeft == 0) delete this;                                                                           \
        return nLeft;                                                                                          \
    }                                                                                                          \
                                                                                                               \
private:                                                                                                       \
    std::atomic<ULONG> m_nRefs{1}

// A counted interface pointer: released when the holder goes or takes another one.
template <class T>
class CWmfPtr {
public:
    CWmfPtr() = default;
    ~CWmfPtr() { Reset(); }
    CWmfPtr(const CWmfPtr&) = delete;
    CWmfPtr& operator=(const CWmfPtr&) = delete;

    void Reset()
    {
        if (m_p != nullptr) std::exchange(m_p, nullptr)->Release();
    }
    // Takes over the caller's reference.
    void Adopt(T* p)
    {
        Reset();
        m_p = p;
    }
    // Takes a reference of its own.
    void Hold(T* p)
    {
        if (p != nullptr) p->AddRef();
        Adopt(p);
    }
    // For an out-parameter that delivers a reference.
    T** Receive()
    {
        Reset();
        return &m_p;
    }
    // For QueryInterface.
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};
