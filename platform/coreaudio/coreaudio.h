// Core Audio over the virtual sound system: the endpoint enumerator and its notifications, endpoint devices and
// their property stores, endpoint volume, the process's audio sessions, device topologies with their parts and
// controls, and the loopback capture client. Every object is reference-counted and holds its parent.
#pragma once

#include <cstdint>

#include "platform/mm/mmsystem.h"
#include "platform/win/com.h"

using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using REFERENCE_TIME = int64_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using VARTYPE = uint16_t;

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };
enum PartType { Connector = 0, Subunit = 1 };
enum AUDCLNT_SHAREMODE { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_ALL = 0x17;
constexpr DWORD STGM_READ = 0x0;

constexpr DWORD DEVICE_STATE_ACTIVE = 0x1;
constexpr DWORD DEVICE_STATE_DISABLED = 0x2;
constexpr DWORD DEVICE_STATE_NOTPRESENT = 0x4;
constexpr DWORD DEVICE_STATE_UNPLUGGED = 0x8;
constexpr DWORD DEVICE_STATEMASK_ALL = 0xF;

constexpr DWORD AUDCLNT_STREAMFLAGS_LOOPBACK = 0x00020000;
constexpr DWORD AUDCLNT_STREAMFLAGS_NOPERSIST = 0x00080000;
constexpr DWORD AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY = 0x1;
constexpr DWORD AUDCLNT_BUFFERFLAGS_SILENT = 0x2;

constexpr HRESULT E_NOTFOUND = static_cast<HRESULT>(0x80070490u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = static_cast<HRESULT>(0x88890001u);
constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = static_cast<HRESULT>(0x88890002u);
constexpr HRESULT AUDCLNT_E_WRONG_ENDPOINT_TYPE = static_cast<HRESULT>(0x88890003u);
constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = static_cast<HRESULT>(0x88890004u);
constexpr HRESULT AUDCLNT_E_NOT_STOPPED = static_cast<HRESULT>(0x88890005u);
constexpr HRESULT AUDCLNT_E_OUT_OF_ORDER = static_cast<HRESULT>(0x88890007u);
constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = static_cast<HRESULT>(0x88890008u);
constexpr HRESULT AUDCLNT_E_INVALID_SIZE = static_cast<HRESULT>(0x88890009u);
constexpr HRESULT AUDCLNT_S_BUFFER_EMPTY = static_cast<HRESULT>(0x08890001u);

// The identifiers that the engine names.
constexpr GUID CLSID_MMDeviceEnumerator = {0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
constexpr GUID IID_IMMDeviceEnumerator = {0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
constexpr GUID IID_IMMNotificationClient = {0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};
constexpr GUID IID_IAudioClient = {0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
constexpr GUID IID_IAudioCaptureClient = {0xC8ADBD64, 0xE71E, 0x48A0, {0xA4, 0xDE, 0x18, 0x5C, 0x39, 0x5C, 0xD3, 0x17}};
constexpr GUID IID_IAudioClock = {0xCD63314F, 0x3FBA, 0x4A1B, {0x81, 0x2C, 0xEF, 0x96, 0x35, 0x87, 0x28, 0xE7}};
// This layer's own identifiers for the rest.
#define ZAVO_CA_IID(n) {0x7A563000 + (n), 0x5A0A, 0x4E11, {0x9C, 0x3B, 0x30, 0x00, 0, 0, 0, (n)}}
constexpr GUID IID_IMMDevice = ZAVO_CA_IID(1);
constexpr GUID IID_IMMDeviceCollection = ZAVO_CA_IID(2);
constexpr GUID IID_IMMEndpoint = ZAVO_CA_IID(3);
constexpr GUID IID_IPropertyStore = ZAVO_CA_IID(4);
constexpr GUID IID_IAudioEndpointVolume = ZAVO_CA_IID(5);
constexpr GUID IID_IAudioSessionManager = ZAVO_CA_IID(6);
constexpr GUID IID_IAudioSessionManager2 = ZAVO_CA_IID(7);
constexpr GUID IID_ISimpleAudioVolume = ZAVO_CA_IID(8);
constexpr GUID IID_IAudioSessionControl = ZAVO_CA_IID(9);
constexpr GUID IID_IAudioSessionControl2 = ZAVO_CA_IID(10);
constexpr GUID IID_IDeviceTopology = ZAVO_CA_IID(11);
constexpr GUID IID_IConnector = ZAVO_CA_IID(12);
constexpr GUID IID_IPart = ZAVO_CA_IID(13);
constexpr GUID IID_IPartsList = ZAVO_CA_IID(14);
constexpr GUID IID_IAudioMute = ZAVO_CA_IID(15);
constexpr GUID IID_IAudioVolumeLevel = ZAVO_CA_IID(16);
constexpr GUID IID_IAudioAutoGainControl = ZAVO_CA_IID(17);
#undef ZAVO_CA_IID

// Jack kinds that a capture endpoint's topology ends in (the subtype of the part its connector leads to).
constexpr GUID KSNODETYPE_MICROPHONE = {0xDFF21BE1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSNODETYPE_LINE_CONNECTOR = {0x7A561001, 0x5A0A, 0x4E11, {0x9C, 0x3B, 0x10, 0x11, 0x00, 0x00, 0x00, 0x01}};

struct PROPERTYKEY {
    GUID fmtid;
    DWORD pid;
};
constexpr PROPERTYKEY PKEY_AudioEndpoint_GUID = {{0x7A563100, 0x5A0A, 0x4E11, {0x9C, 0x3B, 0x31, 0, 0, 0, 0, 1}}, 4};
// The key that OnPropertyValueChanged names when an endpoint is renamed.
constexpr PROPERTYKEY PKEY_Device_FriendlyName = {{0x7A563100, 0x5A0A, 0x4E11, {0x9C, 0x3B, 0x31, 0, 0, 0, 0, 2}}, 14};

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_LPWSTR = 31;

struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    union {
        LPWSTR pwszVal;
        ULONG ulVal;
        uint64_t uhVal;
    };
};

inline void PropVariantInit(PROPVARIANT* p) { *p = PROPVARIANT{}; }
// Frees what the value owns and empties it.
HRESULT PropVariantClear(PROPVARIANT* p);

// MMDeviceEnumerator is registered from OS major version 6 on.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pOuter, DWORD nClsContext, REFIID riid, void** ppv);

// ---- Interfaces -----------------------------------------------------------------------------------------------

#define ZAVO_INTERFACE(name) \
protected:                   \
    ~name() = default;       \
                             \
public:

class IPropertyStore : public IUnknown {
    ZAVO_INTERFACE(IPropertyStore)
    // A string property comes as VT_LPWSTR, freed by PropVariantClear; an unknown key gives VT_EMPTY.
    virtual HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* pValue) = 0;
};

class IMMDevice : public IUnknown {
    ZAVO_INTERFACE(IMMDevice)
    virtual HRESULT Activate(REFIID riid, DWORD nClsContext, PROPVARIANT* pParams, void** ppv) = 0;
    virtual HRESULT OpenPropertyStore(DWORD nAccess, IPropertyStore** ppStore) = 0;
    // The identifier, from CoTaskMemAlloc.
    virtual HRESULT GetId(LPWSTR* ppszId) = 0;
    virtual HRESULT GetState(DWORD* pnState) = 0;
};

class IMMEndpoint : public IUnknown {
    ZAVO_INTERFACE(IMMEndpoint)
    virtual HRESULT GetDataFlow(EDataFlow* pFlow) = 0;
};

class IMMDeviceCollection : public IUnknown {
    ZAVO_INTERFACE(IMMDeviceCollection)
    virtual HRESULT GetCount(UINT* pnCount) = 0;
    virtual HRESULT Item(UINT nIndex, IMMDevice** ppDevice) = 0;
};

class IMMNotificationClient : public IUnknown {
    ZAVO_INTERFACE(IMMNotificationClient)
    virtual HRESULT OnDeviceStateChanged(LPCWSTR pszId, DWORD nNewState) = 0;
    virtual HRESULT OnDeviceAdded(LPCWSTR pszId) = 0;
    virtual HRESULT OnDeviceRemoved(LPCWSTR pszId) = 0;
    virtual HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR pszDefaultId) = 0;
    virtual HRESULT OnPropertyValueChanged(LPCWSTR pszId, const PROPERTYKEY key) = 0;
};

class IMMDeviceEnumerator : public IUnknown {
    ZAVO_INTERFACE(IMMDeviceEnumerator)
    virtual HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD nStateMask, IMMDeviceCollection** ppDevices) = 0;
    // E_NOTFOUND when the flow has no active default.
    virtual HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** ppDevice) = 0;
    virtual HRESULT GetDevice(LPCWSTR pszId, IMMDevice** ppDevice) = 0;
    // The client's calls come on the sound system's driver thread. It is not referenced: the caller keeps it alive
    // until Unregister, which waits for a call in progress (unless made from one).
    virtual HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* pClient) = 0;
    virtual HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* pClient) = 0;
};

class IAudioEndpointVolume : public IUnknown {
    ZAVO_INTERFACE(IAudioEndpointVolume)
    virtual HRESULT SetMasterVolumeLevelScalar(float fLevel, const GUID* pContext) = 0;
    virtual HRESULT GetMasterVolumeLevelScalar(float* pfLevel) = 0;
    virtual HRESULT SetMute(BOOL bMute, const GUID* pContext) = 0;
    virtual HRESULT GetMute(BOOL* pbMute) = 0;
};

class ISimpleAudioVolume : public IUnknown {
    ZAVO_INTERFACE(ISimpleAudioVolume)
    virtual HRESULT SetMasterVolume(float fLevel, const GUID* pContext) = 0;
    virtual HRESULT GetMasterVolume(float* pfLevel) = 0;
    virtual HRESULT SetMute(BOOL bMute, const GUID* pContext) = 0;
    virtual HRESULT GetMute(BOOL* pbMute) = 0;
};

class IAudioSessionControl : public IUnknown {
    ZAVO_INTERFACE(IAudioSessionControl)
};

class IAudioSessionControl2 : public IAudioSessionControl {
    ZAVO_INTERFACE(IAudioSessionControl2)
    virtual HRESULT SetDuckingPreference(BOOL bOptOut) = 0;
};

class IAudioSessionManager : public IUnknown {
    ZAVO_INTERFACE(IAudioSessionManager)
    // The process's session on the endpoint (a null GUID names it).
    virtual HRESULT GetAudioSessionControl(const GUID* pSession, DWORD nFlags, IAudioSessionControl** ppControl) = 0;
    virtual HRESULT GetSimpleAudioVolume(const GUID* pSession, DWORD nCrossProcess, ISimpleAudioVolume** ppVolume) = 0;
};

class IAudioSessionManager2 : public IAudioSessionManager {
    ZAVO_INTERFACE(IAudioSessionManager2)
};

class IPart;

class IPartsList : public IUnknown {
    ZAVO_INTERFACE(IPartsList)
    virtual HRESULT GetCount(UINT* pnCount) = 0;
    virtual HRESULT GetPart(UINT nIndex, IPart** ppPart) = 0;
};

class IPart : public IUnknown {
    ZAVO_INTERFACE(IPart)
    virtual HRESULT GetPartType(PartType* pType) = 0;
    virtual HRESULT GetSubType(GUID* pSubType) = 0;
    // E_NOTFOUND when the part has no such neighbours.
    virtual HRESULT EnumPartsIncoming(IPartsList** ppParts) = 0;
    virtual HRESULT EnumPartsOutgoing(IPartsList** ppParts) = 0;
    virtual HRESULT Activate(DWORD nClsContext, REFIID riid, void** ppv) = 0;
};

class IConnector : public IUnknown {
    ZAVO_INTERFACE(IConnector)
    // The connector on the other side, in another device topology; E_NOTFOUND when unconnected.
    virtual HRESULT GetConnectedTo(IConnector** ppConnector) = 0;
};

class IDeviceTopology : public IUnknown {
    ZAVO_INTERFACE(IDeviceTopology)
    virtual HRESULT GetConnector(UINT nIndex, IConnector** ppConnector) = 0;
};

class IAudioMute : public IUnknown {
    ZAVO_INTERFACE(IAudioMute)
    virtual HRESULT SetMute(BOOL bMute, const GUID* pContext) = 0;
    virtual HRESULT GetMute(BOOL* pbMute) = 0;
};

class IAudioVolumeLevel : public IUnknown {
    ZAVO_INTERFACE(IAudioVolumeLevel)
    virtual HRESULT GetLevelRange(UINT nChannel, float* pfMinDb, float* pfMaxDb, float* pfStepDb) = 0;
    virtual HRESULT GetLevel(UINT nChannel, float* pfLevelDb) = 0;
    virtual HRESULT SetLevelUniform(float fLevelDb, const GUID* pContext) = 0;
};

class IAudioAutoGainControl : public IUnknown {
    ZAVO_INTERFACE(IAudioAutoGainControl)
    virtual HRESULT GetEnabled(BOOL* pbEnabled) = 0;
    virtual HRESULT SetEnabled(BOOL bEnable, const GUID* pContext) = 0;
};

class IAudioClient : public IUnknown {
    ZAVO_INTERFACE(IAudioClient)
    // Loopback capture of a render endpoint: shared mode with AUDCLNT_STREAMFLAGS_LOOPBACK, in the mix format or in
    // PCM of the mix rate and channel count (16, 24 or 32 bits).
    virtual HRESULT Initialize(AUDCLNT_SHAREMODE mode, DWORD nStreamFlags, REFERENCE_TIME nBufferDuration,
                               REFERENCE_TIME nPeriodicity, const WAVEFORMATEX* pFormat, const GUID* pSession) = 0;
    // The mix format, from CoTaskMemAlloc.
    virtual HRESULT GetMixFormat(WAVEFORMATEX** ppFormat) = 0;
    virtual HRESULT GetService(REFIID riid, void** ppv) = 0;
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Reset() = 0;
};

class IAudioCaptureClient : public IUnknown {
    ZAVO_INTERFACE(IAudioCaptureClient)
    // One 10 ms packet of the mix, or AUDCLNT_S_BUFFER_EMPTY; the QPC position is the packet's time on the process
    // clock (100-ns units).
    virtual HRESULT GetBuffer(BYTE** ppData, UINT32* pnFrames, DWORD* pnFlags, UINT64* pnDevicePosition,
                              UINT64* pnQpcPosition) = 0;
    virtual HRESULT ReleaseBuffer(UINT32 nFrames) = 0;
};

class IAudioClock : public IUnknown {
    ZAVO_INTERFACE(IAudioClock)
    // The bytes captured so far and the process clock's reading (100-ns units).
    virtual HRESULT GetPosition(UINT64* pnPosition, UINT64* pnQpcPosition) = 0;
};

#undef ZAVO_INTERFACE
