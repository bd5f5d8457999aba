// COM initialisation is a per-thread counter: the engine's threads initialise and uninitialise it in pairs,
// and the device layer's interfaces do not depend on an apartment.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/win/text.h"
#include "platform/win/types.h"

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);

// S_OK for the thread's first initialisation, S_FALSE for a nested one, RPC_E_CHANGED_MODE when the thread is
// initialised for the other apartment model (the count is then unchanged).
HRESULT CoInitializeEx(void* pReserved, DWORD nCoInit);
// The apartment-model initialisation. An installed hook (platform::SetComInitHook) is asked first: its failure
// is returned and the count stays.
HRESULT CoInitialize(void* pReserved);
void CoUninitialize();

namespace platform {
// A layer that must see the apartment initialisation (the Windows Media layer's backends journal it and inject
// its failures) installs a hook; null removes it.
using ComInitHook = HRESULT (*)();
void SetComInitHook(ComInitHook pfnHook);
} // namespace platform

// Memory that one side of an interface allocates and the other frees (formats, identifier strings).
void* CoTaskMemAlloc(size_t nBytes);
void CoTaskMemFree(void* p);

using REFIID = const GUID&;
using REFCLSID = const GUID&;

constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The base of every reference-counted interface of the sound layers. Objects are destroyed by their last Release,
// never through a pointer to the interface.
class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

namespace platform {

// Reference counting for an object that implements one or more interfaces: the count starts at 1 for the creator.
class CRefCount {
public:
    ULONG Add() { return m_nRefs.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Returns the count left; 0 means the caller destroys the object.
    ULONG Drop() { return m_nRefs.fetch_sub(1, std::memory_order_acq_rel) - 1; }

private:
    std::atomic<ULONG> m_nRefs{1};
};

// An object that implements one or more reference-counted interfaces: one count per object, whatever interface
// of it is released; the last Release deletes it.
template <class... Interfaces>
class TComObject : public Interfaces... {
public:
    TComObject() = default;
    TComObject(const TComObject&) = delete;
    TComObject& operator=(const TComObject&) = delete;
    ULONG AddRef() override { return m_refs.Add(); }
    ULONG Release() override
    {
        const ULONG n = m_refs.Drop();
        if (n == 0) delete this;
        return n;
    }

protected:
    virtual ~TComObject() = default;

    // Hands out pInterface with one more reference.
    template <class I>
    HRESULT Give(I* pInterface, void** ppv)
    {
        AddRef();
        *ppv = pInterface;
        return S_OK;
    }

private:
    CRefCount m_refs;
};

// Holds one reference and releases it when it goes (the smart pointer of the sound layers).
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : m_p(other.Detach()) {}
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_p = other.Detach();
        }
        return *this;
    }
    ~ComPtr() { Reset(); }
    void Reset()
    {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // For the out-pointer of a call; the old reference is released first.
    T** Put()
    {
        Reset();
        return &m_p;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    T* Detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    T* m_p = nullptr;
};

} // namespace platform

namespace platform {
// The calling thread's initialisation count.
int ComInitCount();
} // namespace platform
