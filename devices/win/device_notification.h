// The endpoint notification client: reports to the host's device-change sink each sound endpoint that becomes
// active or stops being active, with its data flow and DirectSound GUID string, and drops a report that repeats
// the previous one. The topology keeps the host's sink and the current client in a CDeviceNotifyHolder.
#pragma once

#include <cstdint>
#include <string>

#include "platform/coreaudio/coreaudio.h"
#include "platform/win/sync.h"
#include "zavo_engine.h"

class CDeviceNotificationVista final : public IMMNotificationClient {
public:
    // The count starts at 1 for the creator; pOwner is not owned.
    explicit CDeviceNotificationVista(CDeviceChangeSink* pOwner);
    CDeviceNotificationVista(const CDeviceNotificationVista&) = delete;
    CDeviceNotificationVista& operator=(const CDeviceNotificationVista&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT OnDeviceStateChanged(LPCWSTR pszId, DWORD nNewState) override;
    HRESULT OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
    HRESULT OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

    // A fresh enumerator with this client registered: its result, or the creation's; -1 without an owner.
    HRESULT Register();
    // -1 when not registered. Returns after a notification in progress has returned; never call it from one.
    HRESULT Unregister();

private:
    // Destroyed by the last Release: the owner is cleared first, so a notification still arriving does nothing.
    ~CDeviceNotificationVista();

    // Reads the endpoint of one event and reports it: S_OK, or the failure of a read.
    HRESULT ReportStateChange(LPCWSTR pszId, DWORD nNewState);
    // The sink call for one examined event, or none for a repeat (under the lock).
    void Report(int32_t nFlow, const std::u16string& guid, bool bActive);

    platform::CRefCount m_refs;
    platform::ComPtr<IMMDeviceEnumerator> m_pEnumerator;
    // 2 until the first examined event, then that event's flow for good: repeats are suppressed for it only.
    int32_t m_nFlow = 2;
    std::u16string m_strLastActive;
    std::u16string m_strLastInactive;
    CDeviceChangeSink* m_pOwner;
    CRITICAL_SECTION m_cs;
};

// The host's sink and its current notification client.
class CDeviceNotifyHolder {
public:
    explicit CDeviceNotifyHolder(CDeviceChangeSink* pOwner) : m_pOwner(pOwner) {}
    // Unregisters and releases the client.
    ~CDeviceNotifyHolder();
    CDeviceNotifyHolder(const CDeviceNotifyHolder&) = delete;
    CDeviceNotifyHolder& operator=(const CDeviceNotifyHolder&) = delete;

    // Ends the current client (unregistered, released) and registers a new one for the owner, which starts with
    // no remembered flow or endpoints: the registration's result, -1 without memory. Not from a notification.
    HRESULT Reset();
    // Ends the current client (unregistered, released): the unregistration's result, -1 without a client.
    HRESULT EndClient();
    CDeviceNotificationVista* Client() const { return m_pClient; }

private:

    CDeviceNotificationVista* m_pClient = nullptr;
    CDeviceChangeSink* m_pOwner;
};
