// Reference counting shared by the COM-shaped views (DirectSound, Core Audio): one count per object, whatever
// interface of it is released.
#pragma once

#include "platform/win/com.h"

namespace vsound {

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
    platform::CRefCount m_refs;
};

// The common tail of QueryInterface: a null out-pointer or an unknown IID.
inline HRESULT NoInterface(void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return E_NOINTERFACE;
}

} // namespace vsound
