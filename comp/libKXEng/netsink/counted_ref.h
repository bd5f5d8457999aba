// A holder of one counted reference: releases it when reset or destroyed.
#pragma once

#include <memory>

struct CCountedRelease {
    template <class T>
    void operator()(T* pObj) const
    {
        pObj->Release();
    }
};

// Takes over a reference the caller already owns; AddRef first to hold a borrowed pointer.
template <class T>
using CountedRef = std::unique_ptr<T, CCountedRelease>;
