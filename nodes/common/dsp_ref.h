// The DSP object a node holds, made through a replaceable creator (CreateDsp by default; tests pass fakes) and
// freed with Release.
#pragma once

#include <functional>
#include <memory>

#include "audiodsp/base/dsp_interfaces.h"

// Makes the DSP object of a type number: 0 with the object in *ppDsp, else a failure (CreateDsp's contract).
using DspCreator = std::function<int(int nType, audiodsp::IDsp** ppDsp)>;

struct DspReleaser {
    void operator()(audiodsp::IDsp* pDsp) const
    {
        if (pDsp != nullptr) pDsp->Release();
    }
};

// The object through its interface I; the deleter frees it through IDsp.
template <class I>
class CDspRef {
public:
    CDspRef() = default;

    // Makes the object of nType with fnCreate (CreateDsp when empty): true when one of interface I was made.
    bool Create(const DspCreator& fnCreate, int nType)
    {
        audiodsp::IDsp* pDsp = nullptr;
        int nRes = fnCreate ? fnCreate(nType, &pDsp) : audiodsp::CreateDsp(nType, &pDsp);
        std::unique_ptr<audiodsp::IDsp, DspReleaser> pOwner(nRes == 0 ? pDsp : nullptr);
        I* pI = dynamic_cast<I*>(pOwner.get());
        if (pI == nullptr) return false;
        m_pOwner = std::move(pOwner);
        m_p = pI;
        return true;
    }

    I* Get() const { return m_p; }
    I* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    std::unique_ptr<audiodsp::IDsp, DspReleaser> m_pOwner;
    I* m_p = nullptr; // the same object as m_pOwner
};
