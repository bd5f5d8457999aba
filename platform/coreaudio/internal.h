// Internal to the Core Audio view: what the device's Activate hands out from the other files.
#pragma once

#include "platform/coreaudio/coreaudio.h"
#include "platform/vsound/comobject.h"
#include "platform/vsound/model.h"
#include "platform/win/clock.h"

namespace coreaudio {

#define CA_FAIL(op)                                                                                                    \
    do {                                                                                                               \
        int32_t nCode_;                                                                                                \
        if (vsound::Model().Fails(op, &nCode_)) return nCode_;                                                         \
    } while (0)

// The entry of the calls on devices, enumerations and topologies: the model's lock, then the failure injection of
// that call.
#define CA_ENTER(op)                                                                                                   \
    vsound::SModelLock l;                                                                                              \
    CA_FAIL(op)

// The entry of the calls on an endpoint's clients and volumes: only the endpoint's lock.
#define CA_ENDPOINT_ENTER(pEndpoint, op)                                                                               \
    vsound::SEndpointLock l(pEndpoint);                                                                                \
    CA_FAIL(op)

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
