// A counted reference held in a member: released when the member goes.
#pragma once

#include <memory>

struct CRefRelease {
    template <class T>
    void operator()(T* pObj) const
    {
        pObj->Release();
    }
};

// Holds one counted reference; reset(p) takes over the caller's reference to p.
template <class T>
using CRefOwner = std::unique_ptr<T, CRefRelease>;
