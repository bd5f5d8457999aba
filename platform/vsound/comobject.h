// Reference counting shared by the COM-shaped views (DirectSound, Core Audio): platform::TComObject, one count
// per object, whatever interface of it is released.
#pragma once

#include "platform/win/com.h"

namespace vsound {

using platform::TComObject;

// The common tail of QueryInterface: a null out-pointer or an unknown IID.
inline HRESULT NoInterface(void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return E_NOINTERFACE;
}

} // namespace vsound
