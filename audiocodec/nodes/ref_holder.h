// The holder of one counted reference that the codec nodes keep in members and locals: it releases the
// reference when reset or destroyed.
#pragma once

#include <memory>

struct CNodeRefRelease {
    template <class T>
    void operator()(T* pObj) const
    {
        pObj->Release();
    }
};

// Takes over a reference the caller already owns.
template <class T>
using CNodeRef = std::unique_ptr<T, CNodeRefRelease>;
