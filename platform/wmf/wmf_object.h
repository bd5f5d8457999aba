// Reference counting and QueryInterface for the objects of the writer's backends.
#pragma once

#include <atomic>
#include <initializer_list>
#include <utility>

#include "platform/win/com.h"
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
    ULONG AddRef() override { return m_refs.Add(); }                                                           \
    ULONG Release() override                                                                                   \
    {                                                                                                          \
        const ULONG nLeft = m_refs.Drop();                                                                     \
        if (nLeft == 0) delete this;                                                                           \
        return nLeft;                                                                                          \
    }                                                                                                          \
                                                                                                               \
private:                                                                                                       \
    platform::CRefCount m_refs

