// Factory-made DSP objects for the tests, released when they go out of scope.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "audiodsp/base/dsp_interfaces.h"

namespace dsptest {

struct Releaser {
    void operator()(audiodsp::IDsp* pDsp) const
    {
        if (pDsp) pDsp->Release();
    }
};

template <class TInterface>
struct DspPtr {
    std::unique_ptr<audiodsp::IDsp, Releaser> pOwner;
    TInterface* p = nullptr;
    TInterface* operator->() const { return p; }
};

// The object of type nType through its interface; fails the test when the factory refuses it.
template <class TInterface>
DspPtr<TInterface> Make(int nType)
{
    audiodsp::IDsp* pDsp = nullptr;
    EXPECT_EQ(audiodsp::CreateDsp(nType, &pDsp), 0);
    DspPtr<TInterface> ptr;
    ptr.pOwner.reset(pDsp);
    ptr.p = dynamic_cast<TInterface*>(pDsp);
    EXPECT_NE(ptr.p, nullptr);
    return ptr;
}

} // namespace dsptest
