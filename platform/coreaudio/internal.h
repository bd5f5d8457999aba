// Internal to the Core Audio view: what the device's Activate hands out from the other files.
#pragma once

#include "platform/coreaudio/coreaudio.h"
#include "platform/vsound/comobject.h"
#include "platform/vsound/model.h"
#include "platform/win/clock.h"

namespace coreaudio {

// The common entry of every call: the model's lock, then the failure injection of that call.
#define CA_ENTER(op)                                                                                                   \
    vsound::SModelLock l;                                                                                              \
    do {                                                                                                               \
        int32_t nCode_;                                                                                                \
        if (l.m.Fails(op, &nCode_)) return nCode_;                                                                     \
    } while (0)

// Each takes a reference on pParent for the object it makes.
HRESULT MakeTopology(vsound::CEndpoint* pEndpoint, IUnknown* pParent, void** ppv);
HRESULT MakeAudioClient(vsound::CEndpoint* pEndpoint, IUnknown* pParent, void** ppv);

// A reference on a parent that the child releases when it goes.
class CParentRef {
public:
    explicit CParentRef(IUnknown* p) : m_p(p)
    {
        if (m_p) m_p->AddRef();
    }
    CParentRef(const CParentRef&) = delete;
    CParentRef& operator=(const CParentRef&) = delete;
    ~CParentRef()
    {
        if (m_p) m_p->Release();
    }
    IUnknown* Get() const { return m_p; }

private:
    IUnknown* m_p;
};

inline int64_t Now() { return platform::ClockNow100ns(); }

} // namespace coreaudio
