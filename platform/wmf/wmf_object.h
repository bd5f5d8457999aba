// QueryInterface for the objects of the writer's backends; their reference counting is platform::TComObject
// (platform/win/com.h).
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
