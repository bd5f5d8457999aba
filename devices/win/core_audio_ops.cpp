#include "devices/win/core_audio_ops.h"

#include <cmath>

using platform::ComPtr;

namespace {

// Bounds a walk over a topology whose links could loop.
constexpr int kMaxParts = 256;

HRESULT MakeEnumerator(ComPtr<IMMDeviceEnumerator>* pEnum)
{
    return CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, pEnum->PutVoid());
}

// The part a connector leads to, as IPart.
HRESULT ConnectedPart(IConnector* pConnector, ComPtr<IPart>* pPart)
{
    ComPtr<IConnector> to;
    HRESULT hr = pConnector->GetConnectedTo(to.Put());
    if (FAILED(hr)) return hr;
    return to->QueryInterface(IID_IPart, pPart->PutVoid());
}

HRESULT FirstConnector(IMMDevice* pDevice, ComPtr<IConnector>* pConnector)
{
    ComPtr<IDeviceTopology> topology;
    HRESULT hr = pDevice->Activate(IID_IDeviceTopology, CLSCTX_INPROC_SERVER, nullptr, topology.PutVoid());
    if (FAILED(hr)) return hr;
    return topology->GetConnector(0, pConnector->Put());
}

HRESULT FirstOutgoing(IPart* pPart, ComPtr<IPart>* pNext)
{
    ComPtr<IPartsList> list;
    HRESULT hr = pPart->EnumPartsOutgoing(list.Put());
    if (FAILED(hr)) return hr;
    return list->GetPart(0, pNext->Put());
}

} // namespace

HRESULT OpenEndpoint(const std::u16string& id, ComPtr<IMMDevice>* pDevice)
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr = MakeEnumerator(&enumerator);
    if (FAILED(hr)) return hr;
    return enumerator->GetDevice(id.c_str(), pDevice->Put());
}

int32_t EndpointJackSubType(IMMDevice* pDevice, GUID* pSubType)
{
    ComPtr<IConnector> connector;
    ComPtr<IPart> part;
    if (FAILED(FirstConnector(pDevice, &connector)) || FAILED(ConnectedPart(connector.Get(), &part))) return -1;
    return SUCCEEDED(part->GetSubType(pSubType)) ? 0 : -1;
}

int32_t FindEndpointBySubType(int32_t* pnPos, const std::vector<std::u16string>& ids, const GUID& subType)
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(MakeEnumerator(&enumerator))) return -1;
    for (size_t i = 0; i < ids.size(); ++i) {
        ComPtr<IMMDevice> device;
        GUID jack{};
        if (FAILED(enumerator->GetDevice(ids[i].c_str(), device.Put()))) continue;
        if (EndpointJackSubType(device.Get(), &jack) == 0 && jack == subType) {
            *pnPos = static_cast<int32_t>(i);
            return 0;
        }
    }
    return -1;
}

bool AnyCaptureEndpointWithJack(const GUID& subType)
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDeviceCollection> devices;
    UINT nCount = 0;
    if (FAILED(MakeEnumerator(&enumerator)) ||
        FAILED(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, devices.Put())) ||
        FAILED(devices->GetCount(&nCount)))
        return false;
    for (UINT i = 0; i < nCount; ++i) {
        ComPtr<IMMDevice> device;
        GUID jack{};
        if (FAILED(devices->Item(i, device.Put()))) continue;
        if (EndpointJackSubType(device.Get(), &jack) == 0 && jack == subType) return true;
    }
    return false;
}

int32_t FindBoostPart(const std::u16string& endpointId, ComPtr<IPart>* pPart, bool* pbAgc)
{
    ComPtr<IMMDevice> device;
    ComPtr<IConnector> connector;
    if (FAILED(OpenEndpoint(endpointId, &device)) || FAILED(FirstConnector(device.Get(), &connector))) return -1;
    ComPtr<IPart> volumeCandidate, agcCandidate;
    int nVolumeStages = 0;
    int nVisited = 0;
    while (connector && nVisited < kMaxParts) {
        ComPtr<IPart> part;
        if (FAILED(ConnectedPart(connector.Get(), &part))) break;
        connector.Reset();
        while (++nVisited < kMaxParts) {
            ComPtr<IPart> next;
            PartType type = Connector;
            if (FAILED(FirstOutgoing(part.Get(), &next)) || FAILED(next->GetPartType(&type))) break;
            if (type == Connector) {
                // The walk of this device ends here; the search goes on across the connector.
                next->QueryInterface(IID_IConnector, connector.PutVoid());
                break;
            }
            ComPtr<IAudioVolumeLevel> level;
            if (SUCCEEDED(next->Activate(CLSCTX_INPROC_SERVER, IID_IAudioVolumeLevel, level.PutVoid()))) {
                ++nVolumeStages;
                float fMin = 0, fMax = 0, fStep = 0;
                if (SUCCEEDED(level->GetLevelRange(0, &fMin, &fMax, &fStep)) && fMin >= 0.0f) {
                    next->AddRef();
                    volumeCandidate.Reset();
                    *volumeCandidate.Put() = next.Get();
                }
            }
            ComPtr<IAudioAutoGainControl> agc;
            if (SUCCEEDED(next->Activate(CLSCTX_INPROC_SERVER, IID_IAudioAutoGainControl, agc.PutVoid()))) {
                next->AddRef();
                *agcCandidate.Put() = next.Get();
            }
            part = std::move(next);
        }
    }
    if (agcCandidate) {
        *pbAgc = true;
        *pPart = std::move(agcCandidate);
        return 0;
    }
    if (volumeCandidate && nVolumeStages >= 2) {
        *pbAgc = false;
        *pPart = std::move(volumeCandidate);
        return 0;
    }
    return -1;
}

float BoostOnLevel(float fMinDb, float fMaxDb, float fStepDb)
{
    float fLevel = 20.0f;
    if (std::isfinite(fStepDb) && fStepDb > 0.0f) fLevel = fStepDb * std::floor((fStepDb / 2.0f + 20.0f) / fStepDb);
    if (fLevel > fMaxDb) fLevel = fMaxDb;
    if (fLevel < fMinDb) fLevel = fMinDb;
    return fLevel;
}
