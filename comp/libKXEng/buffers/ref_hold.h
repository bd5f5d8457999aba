// A move-only holder of one counted reference: released when the holder goes or is reset.
#pragma once

#include <memory>

struct CRefRelease {
    template <class T>
    void operator()(T* pObj) const
    {
        pObj->Release();
    }
};

template <class T>
using RefHold = std::unique_ptr<T, CRefRelease>;
