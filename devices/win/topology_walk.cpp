#include "devices/win/topology_walk.h"

using platform::ComPtr;

namespace topowalk {

HRESULT FirstIncoming(IPart* pPart, ComPtr<IPart>* pNext)
{
    ComPtr<IPartsList> list;
    HRESULT hr = pPart->EnumPartsIncoming(list.Put());
    if (FAILED(hr) || !list) return FAILED(hr) ? hr : E_NOTFOUND;
    hr = list->GetPart(0, pNext->Put());
    if (SUCCEEDED(hr) && !*pNext) hr = E_NOTFOUND;
    return hr;
}

HRESULT CrossConnector(IPart* pConnector, ComPtr<IPart>* pOther)
{
    ComPtr<IConnector> here, there;
    HRESULT hr = pConnector->QueryInterface(IID_IConnector, here.PutVoid());
    if (SUCCEEDED(hr)) hr = here->GetConnectedTo(there.Put());
    if (SUCCEEDED(hr)) hr = there->QueryInterface(IID_IPart, pOther->PutVoid());
    return hr;
}

HRESULT EndpointEntry(IMMDevice* pDevice, ComPtr<IPart>* pPart)
{
    ComPtr<IDeviceTopology> topology;
    ComPtr<IConnector> connector, there;
    HRESULT hr = pDevice->Activate(IID_IDeviceTopology, CLSCTX_INPROC_SERVER, nullptr, topology.PutVoid());
    if (SUCCEEDED(hr)) hr = topology->GetConnector(0, connector.Put());
    if (SUCCEEDED(hr)) hr = connector->GetConnectedTo(there.Put());
    if (SUCCEEDED(hr)) hr = there->QueryInterface(IID_IPart, pPart->PutVoid());
    return hr;
}

int32_t FindUpstreamSubunit(IMMDevice* pDevice, const GUID& subType, ComPtr<IPart>* pPart)
{
    ComPtr<IPart> part;
    if (FAILED(EndpointEntry(pDevice, &part))) return -1;
    for (int i = 0; i < kMaxSteps; ++i) {
        ComPtr<IPart> next;
        if (FAILED(FirstIncoming(part.Get(), &next))) return -1;
        PartType type = Connector;
        if (FAILED(next->GetPartType(&type))) return -1;
        if (type == Connector) {
            if (FAILED(CrossConnector(next.Get(), &part))) return -1;
            continue;
        }
        GUID sub{};
        if (FAILED(next->GetSubType(&sub))) return -1;
        if (sub == subType) {
            *pPart = std::move(next);
            return 0;
        }
        part = std::move(next);
    }
    return -1;
}

bool WalkBranch(IPart* pStart, const GUID& markType, const GUID& seenType, ComPtr<IPart>* pLastMark, bool* pbSeen)
{
    pLastMark->Reset();
    *pbSeen = false;
    pStart->AddRef();
    ComPtr<IPart> part;
    *part.Put() = pStart;
    for (int i = 0; i < kMaxSteps; ++i) {
        GUID sub{};
        if (SUCCEEDED(part->GetSubType(&sub))) {
            if (sub == markType) {
                part->AddRef();
                *pLastMark->Put() = part.Get();
            }
            if (sub == seenType) *pbSeen = true;
        }
        ComPtr<IPart> next;
        if (FAILED(FirstIncoming(part.Get(), &next))) return true;
        part = std::move(next);
    }
    return false;
}

HRESULT CreateEnumerator(ComPtr<IMMDeviceEnumerator>* pEnumerator)
{
    return CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IMMDeviceEnumerator,
                            pEnumerator->PutVoid());
}

} // namespace topowalk
