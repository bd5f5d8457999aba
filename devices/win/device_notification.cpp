#include "devices/win/device_notification.h"

#include <new>

#include "comp/libKXEng/base/autolock.h"
#include "devices/base/device_fault.h"
#include "devices/win/topology_walk.h"

using platform::ComPtr;

namespace {
constexpr HRESULT kFailed = -1;
} // namespace

CDeviceNotificationVista::CDeviceNotificationVista(CDeviceChangeSink* pOwner) : m_pOwner(pOwner)
{
    InitializeCriticalSection(&m_cs);
}

CDeviceNotificationVista::~CDeviceNotificationVista()
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    {
        CAutoLock lock(&m_cs);
        m_pOwner = nullptr;
        enumerator = std::move(m_pEnumerator);
    }
    // Releasing a still-registered enumerator unregisters this client and waits for a notification in progress,
    // which takes the lock: so outside it.
    enumerator.Reset();
    DeleteCriticalSection(&m_cs);
}

HRESULT CDeviceNotificationVista::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMMNotificationClient) {
        AddRef();
        *ppv = static_cast<IMMNotificationClient*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CDeviceNotificationVista::AddRef() { return m_refs.Add(); }

ULONG CDeviceNotificationVista::Release()
{
    const ULONG nLeft = m_refs.Drop();
    if (nLeft == 0) delete this;
    return nLeft;
}

HRESULT CDeviceNotificationVista::Register()
{
    CAutoLock lock(&m_cs);
    if (!m_pOwner) return kFailed;
    m_pEnumerator.Reset();
    const HRESULT hr = topowalk::CreateEnumerator(&m_pEnumerator);
    if (!m_pEnumerator) return hr;
    return m_pEnumerator->RegisterEndpointNotificationCallback(this);
}

HRESULT CDeviceNotificationVista::Unregister()
{
    // The unregistration waits for a notification in progress, which takes the lock: the enumerator is taken
    // under the lock and called outside it.
    ComPtr<IMMDeviceEnumerator> enumerator;
    {
        CAutoLock lock(&m_cs);
        if (!m_pEnumerator) return kFailed;
        m_pEnumerator->AddRef();
        *enumerator.Put() = m_pEnumerator.Get();
    }
    return enumerator->UnregisterEndpointNotificationCallback(this);
}

// Runs on the sound system's notification thread: a driver fault in one of its reads fails this event only.
HRESULT CDeviceNotificationVista::OnDeviceStateChanged(LPCWSTR pszId, DWORD nNewState)
{
    HRESULT hr = kFailed;
    CatchDeviceFault("CDeviceNotificationVista::OnDeviceStateChanged",
                     [&] { hr = ReportStateChange(pszId, nNewState); });
    return hr;
}

HRESULT CDeviceNotificationVista::ReportStateChange(LPCWSTR pszId, DWORD nNewState)
{
    CAutoLock lock(&m_cs);
    if (!m_pOwner || !m_pEnumerator) return kFailed;

    ComPtr<IMMDevice> device;
    ComPtr<IMMEndpoint> endpoint;
    EDataFlow flow = eAll;
    if (FAILED(m_pEnumerator->GetDevice(pszId, device.Put())) || !device ||
        FAILED(device->QueryInterface(IID_IMMEndpoint, endpoint.PutVoid())) || !endpoint ||
        FAILED(endpoint->GetDataFlow(&flow)))
        return kFailed;
    if (flow != eRender && flow != eCapture) return kFailed;
    if (m_nFlow == 2) m_nFlow = flow;

    ComPtr<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, store.Put())) || !store) return kFailed;
    PROPVARIANT value;
    PropVariantInit(&value);
    HRESULT hr = store->GetValue(PKEY_AudioEndpoint_GUID, &value);
    if (SUCCEEDED(hr) && value.vt == VT_LPWSTR && value.pwszVal) {
        try {
            Report(flow, value.pwszVal, nNewState == DEVICE_STATE_ACTIVE);
            hr = S_OK;
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    } else {
        hr = kFailed;
    }
    PropVariantClear(&value);
    return hr;
}

void CDeviceNotificationVista::Report(int32_t nFlow, const std::u16string& guid, bool bActive)
{
    std::u16string& last = bActive ? m_strLastActive : m_strLastInactive;
    std::u16string& other = bActive ? m_strLastInactive : m_strLastActive;
    if (nFlow == m_nFlow && guid == last) return;
    last = guid;
    if (other == guid) other.clear();
    if (bActive)
        m_pOwner->OnDeviceActive(nFlow, guid.c_str());
    else
        m_pOwner->OnDeviceInactive(nFlow, guid.c_str());
}

CDeviceNotifyHolder::~CDeviceNotifyHolder() { EndClient(); }

HRESULT CDeviceNotifyHolder::EndClient()
{
    if (!m_pClient) return -1;
    const HRESULT hr = m_pClient->Unregister();
    m_pClient->Release();
    m_pClient = nullptr;
    return hr;
}

HRESULT CDeviceNotifyHolder::Reset()
{
    EndClient();
    m_pClient = new (std::nothrow) CDeviceNotificationVista(m_pOwner);
    if (!m_pClient) return -1;
    return m_pClient->Register();
}
