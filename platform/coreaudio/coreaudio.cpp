/*
 * Answers the Windows Core Audio device interfaces from the vsound model. CoCreateInstance makes
 * the enumerator, which gives out devices directly or through a collection; a device's Activate
 * then makes the volume, session, topology and audio client objects. The wrappers keep almost no
 * state of their own: they point at a CEndpoint, so two objects on one endpoint see each other's
 * changes. Methods that touch the model enter through CA_ENTER or CA_ENDPOINT_ENTER first; the
 * enumerator reaches the model and its lock through the variable l that CA_ENTER provides.
 */
#include <cstring>
#include <new>
#include <vector>

#include "platform/coreaudio/internal.h"
#include "platform/win/clock.h"
#include "platform/win/system.h"

using vsound::CEndpoint;
using vsound::EBind;
using vsound::EFlow;
using vsound::ENotice;
using vsound::Model;
using vsound::NoInterface;
using vsound::SBinding;
using vsound::SNotice;
using vsound::TComObject;

namespace coreaudio {
namespace {

// Copies the text with its terminator into COM task memory, which the receiver frees with
// CoTaskMemFree: 10 characters take 22 bytes. Null means that the allocation failed.
LPWSTR CopyToTaskMem(const std::u16string& text)
{
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
    if (p) std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return p;
}

// Gives S_OK while the endpoint is present. S_OK is zero, so callers can write "if (HRESULT hr =
// Gone(p)) return hr;" and leave only on the error.
HRESULT Gone(const CEndpoint* p) { return p->m_bPresent ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED; }

// A read-only view that knows one key, the endpoint's GUID. Any other key succeeds with an empty
// value, so a caller must look at vt and not just at the result.
class CPropertyStore : public TComObject<IPropertyStore> {
public:
    CPropertyStore(CEndpoint* p, IUnknown* pParent) : m_pEndpoint(p), m_parent(pParent) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && (riid == IID_IUnknown || riid == IID_IPropertyStore)) return Give(static_cast<IPropertyStore*>(this), ppv);
        return NoInterface(ppv);
    }
    HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* pValue) override
    {
        CA_ENTER("IPropertyStore::GetValue");
        if (!pValue) return E_POINTER;
        // Emptied before the key is examined, so every later return leaves a value that
        // PropVariantClear can take.
        PropVariantInit(pValue);
        std::u16string text;
        if (key.fmtid == PKEY_AudioEndpoint_GUID.fmtid && key.pid == PKEY_AudioEndpoint_GUID.pid) {
            text = platform::GuidToString(m_pEndpoint->m_guid);
        } else {
            return S_OK;
        }
        pValue->pwszVal = CopyToTaskMem(text);
        if (!pValue->pwszVal) return E_OUTOFMEMORY;
        // The type is set after the allocation has succeeded; on failure the value stays VT_EMPTY
        // and no null string is passed off as text. The caller frees the string, for instance with
        // PropVariantClear.
        pValue->vt = VT_LPWSTR;
        return S_OK;
    }

private:
    CEndpoint* m_pEndpoint;
    CParentRef m_parent;
};

// Level and mute of the whole endpoint. Both live in the model under a binding (EndpointVolume or
// EndpointMute), unlike the session values of CSimpleVolume, which are fields of the endpoint. The
// event context GUID of the setters is ignored.
class CEndpointVolume : public TComObject<IAudioEndpointVolume> {
public:
    CEndpointVolume(CEndpoint* p, IUnknown* pParent) : m_pEndpoint(p), m_parent(pParent) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && (riid == IID_IUnknown || riid == IID_IAudioEndpointVolume))
            return Give(static_cast<IAudioEndpointVolume*>(this), ppv);
        return NoInterface(ppv);
    }
    HRESULT SetMasterVolumeLevelScalar(float fLevel, const GUID*) override
    {
        CA_ENDPOINT_ENTER(m_pEndpoint, "IAudioEndpointVolume::SetMasterVolumeLevelScalar");
        if (HRESULT hr = Gone(m_pEndpoint)) return hr;
        // Written as a negated range test so that NaN is refused as well: both comparisons are
        // false for it, which a plain test for below 0 or above 1 would let through.
        if (!(fLevel >= 0.0f && fLevel <= 1.0f)) return E_INVALIDARG;
        Model().SetValue(SBinding{EBind::EndpointVolume, m_pEndpoint, -1}, fLevel, Now());
        return S_OK;
    }
    HRESULT GetMasterVolumeLevelScalar(float* pfLevel) override
    {
        CA_ENDPOINT_ENTER(m_pEndpoint, "IAudioEndpointVolume::GetMasterVolumeLevelScalar");
        if (!pfLevel) return E_POINTER;
        if (HRESULT hr = Gone(m_pEndpoint)) return hr;
        *pfLevel = Model().GetValue(SBinding{EBind::EndpointVolume, m_pEndpoint, -1});
        return S_OK;
    }
    HRESULT SetMute(BOOL bMute, const GUID*) override
    {
        CA_ENDPOINT_ENTER(m_pEndpoint, "IAudioEndpointVolume::SetMute");
        if (HRESULT hr = Gone(m_pEndpoint)) return hr;
        const SBinding b{EBind::EndpointMute, m_pEndpoint, -1};
        // The old state must be read before the write, as the result depends on it: muting an
        // endpoint that is already muted gives S_FALSE, a real change S_OK. The value is written
        // in both cases. S_FALSE is still a success code, so FAILED() does not catch it.
        const bool bWas = Model().GetValue(b) != 0.0f;
        Model().SetValue(b, bMute ? 1.0f : 0.0f, Now());
        return bWas == (bMute != FALSE) ? S_FALSE : S_OK;
    }
    HRESULT GetMute(BOOL* pbMute) override
    {
        CA_ENDPOINT_ENTER(m_pEndpoint, "IAudioEndpointVolume::GetMute");
        if (!pbMute) return E_POINTER;
        // The model keeps mute as a number: any value other than 0 reads back as TRUE.
        if (HRESULT hr = Gone(m_pEndpoint)) return hr;
        *pbMute = Model().GetValue(SBinding{EBind::EndpointMute, m_pEndpoint, -1}) != 0.0f ? TRUE : FALSE;
        return S_OK;
    }

private:
    CEndpoint* m_pEndpoint;
    CParentRef m_parent;
};

// Volume and mute of the session. The values are stored in the endpoint, not in this object, so
// they outlive it and are shared by all the CSimpleVolume objects of one endpoint.
class CSimpleVolume : public TComObject<ISimpleAudioVolume> {
public:
    CSimpleVolume(CEndpoint* p, IUnknown* pParent) : m_pEndpoint(p), m_parent(pParent) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && (riid == IID_IUnknown || riid == IID_ISimpleAudioVolume))
            return Give(static_cast<ISimpleAudioVolume*>(this), ppv);
        return NoInterface(ppv);
    }
    HRESULT SetMasterVolume(float fLevel, const GUID*) override
    {
        CA_ENDPOINT_ENTER(m_pEndpoint, "ISimpleAudioVolume::SetMasterVolume");
        if (HRESULT hr = Gone(m_pEndpoint)) return hr;
        if (!(fLevel >= 0.0f && fLevel <= 1.0f)) return E_INVALIDARG;
        // The order matters: RunTo brings the endpoint up to the present while the old level is
        // still in force, then the level changes, and NoteGainChange already sees the new one.
        // Setting the field first would apply the new level to time that has passed.
        m_pEndpoint->RunTo(Now());
        m_pEndpoint->m_fSessionVolume = fLevel;
        m_pEndpoint->NoteGainChange(Now());
        return S_OK;
    }
    // Reads the stored field without the presence test of the setter, so the last level can still
    // be read after the endpoint has gone.
    HRESULT GetMasterVolume(float* pfLevel) override
    {
        CA_ENDPOINT_ENTER(m_pEndpoint, "ISimpleAudioVolume::GetMasterVolume");
        if (!pfLevel) return E_POINTER;
        *pfLevel = m_pEndpoint->m_fSessionVolume;
        return S_OK;
    }
    HRESULT SetMute(BOOL bMute, const GUID*) override
    {
        CA_ENDPOINT_ENTER(m_pEndpoint, "ISimpleAudioVolume::SetMute");
        if (HRESULT hr = Gone(m_pEndpoint)) return hr;
        // Same order as in SetMasterVolume: run to the present under the old mute state, change
        // it, then note the change. Here the result is S_OK even when the state stays the same.
        m_pEndpoint->RunTo(Now());
        m_pEndpoint->m_bSessionMuted = bMute != FALSE;
        m_pEndpoint->NoteGainChange(Now());
        return S_OK;
    }
    HRESULT GetMute(BOOL* pbMute) override
    {
        CA_ENDPOINT_ENTER(m_pEndpoint, "ISimpleAudioVolume::GetMute");
        if (!pbMute) return E_POINTER;
        *pbMute = m_pEndpoint->m_bSessionMuted ? TRUE : FALSE;
        return S_OK;
    }

private:
    CEndpoint* m_pEndpoint;
    CParentRef m_parent;
};

// Carries the ducking preference alone. It is kept in the endpoint, so it remains after this
// object is released.
class CSessionControl : public TComObject<IAudioSessionControl2> {
public:
    CSessionControl(CEndpoint* p, IUnknown* pParent) : m_pEndpoint(p), m_parent(pParent) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // IAudioSessionControl2 derives from IAudioSessionControl, which derives from IUnknown, so
        // one pointer serves all three ids.
        if (ppv && (riid == IID_IUnknown || riid == IID_IAudioSessionControl || riid == IID_IAudioSessionControl2))
            return Give(static_cast<IAudioSessionControl2*>(this), ppv);
        return NoInterface(ppv);
    }
    HRESULT SetDuckingPreference(BOOL bOptOut) override
    {
        CA_ENDPOINT_ENTER(m_pEndpoint, "IAudioSessionControl2::SetDuckingPreference");
        if (HRESULT hr = Gone(m_pEndpoint)) return hr;
        m_pEndpoint->m_bDuckingOptOut = bOptOut != FALSE;
        return S_OK;
    }

private:
    CEndpoint* m_pEndpoint;
    CParentRef m_parent;
};

// Makes the session objects of one endpoint. The session GUID and the flags of both getters are
// ignored: whatever session is asked for, the objects work on the same endpoint state.
class CSessionManager : public TComObject<IAudioSessionManager2> {
public:
    CSessionManager(CEndpoint* p, IUnknown* pParent) : m_pEndpoint(p), m_parent(pParent) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && (riid == IID_IUnknown || riid == IID_IAudioSessionManager || riid == IID_IAudioSessionManager2))
            return Give(static_cast<IAudioSessionManager2*>(this), ppv);
        return NoInterface(ppv);
    }
    HRESULT GetAudioSessionControl(const GUID*, DWORD, IAudioSessionControl** ppControl) override
    {
        CA_ENTER("IAudioSessionManager::GetAudioSessionControl");
        return Make<CSessionControl>(ppControl);
    }
    HRESULT GetSimpleAudioVolume(const GUID*, DWORD, ISimpleAudioVolume** ppVolume) override
    {
        CA_ENTER("IAudioSessionManager::GetSimpleAudioVolume");
        return Make<CSimpleVolume>(ppVolume);
    }

private:
    // Shared body of both getters: T is the class to make, and I, the interface, is deduced from
    // the out pointer. That pointer is cleared before the tests that can fail, so a caller never
    // finds an old value after an error. The manager goes along as the new object's parent.
    template <class T, class I>
    HRESULT Make(I** pp)
    {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        if (HRESULT hr = Gone(m_pEndpoint)) return hr;
        T* p = new (std::nothrow) T(m_pEndpoint, static_cast<IAudioSessionManager2*>(this));
        if (!p) return E_OUTOFMEMORY;
        *pp = p;
        return S_OK;
    }
    CEndpoint* m_pEndpoint;
    CParentRef m_parent;
};

// One endpoint as seen through IMMDevice and IMMEndpoint. These are two separate bases with
// different addresses inside the object, so each cast in QueryInterface has to name the right one.
class CDevice : public TComObject<IMMDevice, IMMEndpoint> {
public:
    CDevice(CEndpoint* p, IUnknown* pParent) : m_pEndpoint(p), m_parent(pParent) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // IUnknown is always answered through the IMMDevice base. COM compares objects by their
        // IUnknown pointer, so this choice must not vary between calls.
        if (ppv && (riid == IID_IUnknown || riid == IID_IMMDevice)) return Give(static_cast<IMMDevice*>(this), ppv);
        if (ppv && riid == IID_IMMEndpoint) return Give(static_cast<IMMEndpoint*>(this), ppv);
        return NoInterface(ppv);
    }
    // Makes the object for the requested interface on this endpoint, with this device as its
    // parent. The class context and the activation parameters are ignored. An endpoint that is no
    // longer present is refused before the interface is looked at.
    HRESULT Activate(REFIID riid, DWORD, PROPVARIANT*, void** ppv) override
    {
        CA_ENTER("IMMDevice::Activate");
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (HRESULT hr = Gone(m_pEndpoint)) return hr;
        IUnknown* pSelf = static_cast<IMMDevice*>(this);
        // These two factories fill ppv and choose the result themselves; the interfaces below
        // share the allocation test at the end.
        if (riid == IID_IDeviceTopology) return MakeTopology(m_pEndpoint, pSelf, ppv);
        if (riid == IID_IAudioClient) return MakeAudioClient(m_pEndpoint, pSelf, ppv);
        // Each of the two classes below has a single chain of interfaces, so its IUnknown pointer
        // also serves as the pointer to the interface asked for.
        IUnknown* p = nullptr;
        if (riid == IID_IAudioEndpointVolume) {
            p = new (std::nothrow) CEndpointVolume(m_pEndpoint, pSelf);
        } else if (riid == IID_IAudioSessionManager || riid == IID_IAudioSessionManager2) {
            p = static_cast<IAudioSessionManager2*>(new (std::nothrow) CSessionManager(m_pEndpoint, pSelf));
        } else {
            return E_NOINTERFACE;
        }
        if (!p) return E_OUTOFMEMORY;
        *ppv = p;
        return S_OK;
    }
    // Presence is not tested, so the GUID of a removed endpoint can still be read. Access other
    // than STGM_READ is refused, as the store cannot be written.
    HRESULT OpenPropertyStore(DWORD nAccess, IPropertyStore** ppStore) override
    {
        CA_ENTER("IMMDevice::OpenPropertyStore");
        if (!ppStore) return E_POINTER;
        *ppStore = nullptr;
        if (nAccess != STGM_READ) return E_INVALIDARG;
        auto* p = new (std::nothrow) CPropertyStore(m_pEndpoint, static_cast<IMMDevice*>(this));
        if (!p) return E_OUTOFMEMORY;
        *ppStore = p;
        return S_OK;
    }
    HRESULT GetId(LPWSTR* ppszId) override
    {
        CA_ENTER("IMMDevice::GetId");
        if (!ppszId) return E_POINTER;
        *ppszId = CopyToTaskMem(m_pEndpoint->m_id);
        return *ppszId ? S_OK : E_OUTOFMEMORY;
    }
    // The endpoint keeps its last m_nState when it disappears, so presence is looked at first: an
    // endpoint that was active and is now gone reports DEVICE_STATE_NOTPRESENT.
    HRESULT GetState(DWORD* pnState) override
    {
        CA_ENTER("IMMDevice::GetState");
        if (!pnState) return E_POINTER;
        *pnState = m_pEndpoint->m_bPresent ? m_pEndpoint->m_nState : DEVICE_STATE_NOTPRESENT;
        return S_OK;
    }
    HRESULT GetDataFlow(EDataFlow* pFlow) override
    {
        CA_ENTER("IMMEndpoint::GetDataFlow");
        if (!pFlow) return E_POINTER;
        *pFlow = m_pEndpoint->m_flow == EFlow::Render ? eRender : eCapture;
        return S_OK;
    }

private:
    CEndpoint* m_pEndpoint;
    CParentRef m_parent;
};

// Makes a new wrapper on each call, so two lookups of one endpoint give different pointers;
// compare ids to recognise a device. On failure *ppDevice is not written, which is why the callers
// clear it beforehand.
HRESULT NewDevice(CEndpoint* p, IUnknown* pParent, IMMDevice** ppDevice)
{
    auto* pDevice = new (std::nothrow) CDevice(p, pParent);
    if (!pDevice) return E_OUTOFMEMORY;
    *ppDevice = pDevice;
    return S_OK;
}

// The result of one enumeration. It stores endpoint pointers and makes the device object when an
// item is asked for, so asking twice for the same index gives two objects.
class CCollection : public TComObject<IMMDeviceCollection> {
public:
    CCollection(std::vector<CEndpoint*> list, IUnknown* pParent) : m_list(std::move(list)), m_parent(pParent) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && (riid == IID_IUnknown || riid == IID_IMMDeviceCollection))
            return Give(static_cast<IMMDeviceCollection*>(this), ppv);
        return NoInterface(ppv);
    }
    HRESULT GetCount(UINT* pnCount) override
    {
        CA_ENTER("IMMDeviceCollection::GetCount");
        if (!pnCount) return E_POINTER;
        *pnCount = static_cast<UINT>(m_list.size());
        return S_OK;
    }
    HRESULT Item(UINT nIndex, IMMDevice** ppDevice) override
    {
        CA_ENTER("IMMDeviceCollection::Item");
        if (!ppDevice) return E_POINTER;
        *ppDevice = nullptr;
        // Valid indexes run from 0 to the count minus 1; an empty collection refuses them all.
        if (nIndex >= m_list.size()) return E_INVALIDARG;
        return NewDevice(m_list[nIndex], static_cast<IMMDeviceCollection*>(this), ppDevice);
    }

private:
    std::vector<CEndpoint*> m_list; // a snapshot: later changes do not move its items
    CParentRef m_parent;
};

// Turns one model notice into the matching client callback. The id string belongs to the notice
// and is lent for the length of the call, so a client that needs it later must copy it.
void Deliver(IMMNotificationClient* pClient, const SNotice& n)
{
    switch (n.kind) {
    case ENotice::StateChanged: pClient->OnDeviceStateChanged(n.id.c_str(), n.nState); break;
    case ENotice::Added: pClient->OnDeviceAdded(n.id.c_str()); break;
    case ENotice::Removed: pClient->OnDeviceRemoved(n.id.c_str()); break;
    case ENotice::DefaultChanged:
        // The role is cast by number, which requires the model's roles to be numbered like Core
        // Audio's ERole.
        pClient->OnDefaultDeviceChanged(n.flow == EFlow::Render ? eRender : eCapture, static_cast<ERole>(n.role),
                                        n.id.c_str());
        break;
    // The notice is passed on with the friendly name as its key, whatever else it may hold.
    case ENotice::PropertyChanged: pClient->OnPropertyValueChanged(n.id.c_str(), PKEY_Device_FriendlyName); break;
    }
}

// The root object, from which devices and collections are obtained. It also remembers the
// notification clients registered through it, so that its destructor can take them out of the
// model; otherwise the model would go on calling into clients whose enumerator no longer exists.
class CEnumerator : public TComObject<IMMDeviceEnumerator> {
public:
    ~CEnumerator() override
    {
        // Clients left registered go with the enumerator.
        std::unique_lock<std::recursive_mutex> lock(Model().Lock());
        // The model takes the lock object itself, so the lock must be held here before the first
        // client is removed.
        for (IMMNotificationClient* p : m_clients) Model().RemoveNotifyClient(p, lock);
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && (riid == IID_IUnknown || riid == IID_IMMDeviceEnumerator))
            return Give(static_cast<IMMDeviceEnumerator*>(this), ppv);
        return NoInterface(ppv);
    }
    HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD nStateMask, IMMDeviceCollection** ppDevices) override
    {
        CA_ENTER("IMMDeviceEnumerator::EnumAudioEndpoints");
        if (!ppDevices) return E_POINTER;
        *ppDevices = nullptr;
        // The mask needs at least one state bit and no unknown ones. The range test on flow relies
        // on eRender, eCapture and eAll being 0, 1 and 2.
        if (flow < eRender || flow > eAll || nStateMask == 0 || (nStateMask & ~DEVICE_STATEMASK_ALL))
            return E_INVALIDARG;
        std::vector<CEndpoint*> list;
        // The two tests exclude the opposite direction, so eAll passes both and gets render
        // endpoints first, then capture. With two render endpoints and one capture endpoint, the
        // capture endpoint has index 2.
        if (flow != eCapture) list = l.m.Endpoints(EFlow::Render, nStateMask);
        if (flow != eRender) {
            std::vector<CEndpoint*> capture = l.m.Endpoints(EFlow::Capture, nStateMask);
            list.insert(list.end(), capture.begin(), capture.end());
        }
        auto* p = new (std::nothrow) CCollection(std::move(list), static_cast<IMMDeviceEnumerator*>(this));
        if (!p) return E_OUTOFMEMORY;
        *ppDevices = p;
        return S_OK;
    }
    HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** ppDevice) override
    {
        CA_ENTER("IMMDeviceEnumerator::GetDefaultAudioEndpoint");
        if (!ppDevice) return E_POINTER;
        *ppDevice = nullptr;
        // eAll is refused here, as a default endpoint belongs to one direction.
        if ((flow != eRender && flow != eCapture) || role < eConsole || role > eCommunications) return E_INVALIDARG;
        CEndpoint* p = l.m.Default(flow == eRender ? EFlow::Render : EFlow::Capture, static_cast<vsound::ERole>(role));
        // A direction may have no default at all, for example with no device present; that is a
        // normal answer for the caller to handle.
        if (!p) return E_NOTFOUND;
        return NewDevice(p, static_cast<IMMDeviceEnumerator*>(this), ppDevice);
    }
    HRESULT GetDevice(LPCWSTR pszId, IMMDevice** ppDevice) override
    {
        CA_ENTER("IMMDeviceEnumerator::GetDevice");
        // A null id returns before *ppDevice is cleared, so in that case the caller's pointer
        // keeps its old value.
        if (!ppDevice || !pszId) return E_POINTER;
        *ppDevice = nullptr;
        CEndpoint* p = l.m.FindById(pszId);
        if (!p) return E_NOTFOUND;
        return NewDevice(p, static_cast<IMMDeviceEnumerator*>(this), ppDevice);
    }
    HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* pClient) override
    {
        CA_ENTER("IMMDeviceEnumerator::RegisterEndpointNotificationCallback");
        if (!pClient) return E_POINTER;
        // Looks for duplicates in this enumerator's own list; registrations made through another
        // enumerator are not seen here.
        for (IMMNotificationClient* p : m_clients)
            if (p == pClient) return E_INVALIDARG;
        // The list and the callback hold the plain pointer and no reference is added here, so the
        // client has to stay alive until it is unregistered or the enumerator is destroyed.
        m_clients.push_back(pClient);
        l.m.AddNotifyClient(pClient, [pClient](const SNotice& n) { Deliver(pClient, n); });
        return S_OK;
    }
    HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* pClient) override
    {
        CA_ENTER("IMMDeviceEnumerator::UnregisterEndpointNotificationCallback");
        if (!pClient) return E_POINTER;
        for (size_t i = 0; i < m_clients.size(); ++i)
            if (m_clients[i] == pClient) {
                // The entry leaves the list before the model is called, and the method returns
                // right after, so the index is not used once the list has shifted. A client found
                // here is therefore not removed a second time by the destructor.
                m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(i));
                l.m.RemoveNotifyClient(pClient, l.lock);
                return S_OK;
            }
        return E_NOTFOUND;
    }

private:
    std::vector<IMMNotificationClient*> m_clients; // guarded by the model's lock
};

} // namespace
} // namespace coreaudio

// Frees the string of a VT_LPWSTR value, the one type with memory that GetValue above produces.
// Resetting the value afterwards makes a second call harmless, as the type is then VT_EMPTY.
HRESULT PropVariantClear(PROPVARIANT* p)
{
    if (!p) return E_POINTER;
    if (p->vt == VT_LPWSTR) CoTaskMemFree(p->pwszVal);
    PropVariantInit(p);
    return S_OK;
}

// Makes the device enumerator and no other class. *ppv is cleared before the refusals, which come
// in a fixed order: aggregation, class or system version, then interface. On major version 5 the
// right class id still gives REGDB_E_CLASSNOTREG, just as for an unknown class, so a caller can
// fall back to another audio interface.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pOuter, DWORD, REFIID riid, void** ppv)
{
    CA_ENTER("CoCreateInstance");
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pOuter) return CLASS_E_NOAGGREGATION;
    // The endpoint enumerator exists where Core Audio does.
    if (rclsid != CLSID_MMDeviceEnumerator || platform::GetOsMajorVersion() < 6) return REGDB_E_CLASSNOTREG;
    // Both accepted ids get the same pointer, since IMMDeviceEnumerator begins with IUnknown. The
    // test precedes the allocation, so a wrong id creates nothing.
    if (riid != IID_IUnknown && riid != IID_IMMDeviceEnumerator) return E_NOINTERFACE;
    auto* p = new (std::nothrow) coreaudio::CEnumerator();
    if (!p) return E_OUTOFMEMORY;
    *ppv = static_cast<IMMDeviceEnumerator*>(p);
    return S_OK;
}
