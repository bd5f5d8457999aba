// CDSOut: volume, volume controls and device checks, the endpoint mute, and the mixer and endpoint of the
// selected device.
#include <cmath>
#include <new>
#include <vector>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/graph/topo_ctx.h"
#include "devices/base/log_limit.h"
#include "devices/registry/ds_dev_list.h"
#include "devices/win/ds_out.h"
#include "devices/win/mixer_ops.h"
#include "devices/win/topology_walk.h"
#include "platform/mm/mixer.h"
#include "platform/mm/wave.h"
#include "platform/win/text.h"

using platform::ComPtr;

namespace {

constexpr int32_t kFailed = -1;
constexpr int32_t kVolCtrlAttempts = 5;
constexpr float kNearZeroVolume = 0.01f;
constexpr int32_t kEventNoVolumeControl = 6;
constexpr int32_t kEventMuted = 7;
constexpr int32_t kEventVolumeNearZero = 8;

std::string Narrow(const std::u16string& text) { return platform::Utf16ToUtf8(text); }
HMIXEROBJ Obj(HMIXER h) { return reinterpret_cast<HMIXEROBJ>(h); }

// The mixer's speakers destination: 0 with the line, else the failure.
int32_t SpeakersLine(HMIXER hMixer, UINT nMixer, MIXERLINEW* pLine)
{
    MIXERCAPSW caps{};
    if (mixerGetDevCapsW(nMixer, &caps, sizeof(caps)) != MMSYSERR_NOERROR) return kFailed;
    return GetWaveDstLine(pLine, hMixer, caps.cDestinations, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
}

// Opens the mixer whose speakers line's product name is pszName, else the first mixer that has a speakers line.
// 0 with the mixer open, its index and the line; -1 when no mixer has one.
int32_t OpenSpeakersMixer(const std::u16string& name, HMIXER* phMixer, UINT* pnMixer, MIXERLINEW* pLine)
{
    const UINT nMixers = mixerGetNumDevs();
    HMIXER hFirst = nullptr;
    UINT nFirst = 0;
    MIXERLINEW firstLine{};
    for (UINT i = 0; i < nMixers; ++i) {
        HMIXER h = nullptr;
        if (mixerOpen(&h, i, 0, 0, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR) continue;
        MIXERLINEW line{};
        if (SpeakersLine(h, i, &line) != 0) {
            mixerClose(h);
            continue;
        }
        if (!name.empty() && name == line.Target.szPname) {
            if (hFirst) mixerClose(hFirst);
            *phMixer = h;
            *pnMixer = i;
            *pLine = line;
            return 0;
        }
        if (hFirst) {
            mixerClose(h);
            continue;
        }
        hFirst = h;
        nFirst = i;
        firstLine = line;
    }
    if (!hFirst) return kFailed;
    *phMixer = hFirst;
    *pnMixer = nFirst;
    *pLine = firstLine;
    return 0;
}

} // namespace

// ---- Volume -------------------------------------------------------------------------------------------------

int32_t CDSOut::OnVolDB(float fDB)
{
    CAutoLock lock(&m_csDevice);
    m_fLastDB = fDB;
    HRESULT hr = 0;
    if (m_pBuffer) {
        const LONG nVolume = static_cast<LONG>(fDB * 100.0f);
        hr = m_pBuffer->SetVolume(nVolume);
        KXLOG_FIRST(10, "[INFO] 0x%x DSO,OnVolDB soundbuffer 0x%x, %d", Low32(this), Low32(m_pBuffer.Get()),
                    static_cast<int>(nVolume));
    }
    CAutoLock volLock(&m_csVolCtrl);
    if (m_pSessionVolume) m_pSessionVolume->SetMasterVolume(std::pow(10.0f, fDB / 20.0f), nullptr);
    return hr;
}

int32_t CDSOut::GetVolumeDB(float* pfDB)
{
    if (!pfDB) return kFailed;
    CAutoLock lock(&m_csDevice);
    LONG nVolume = 0;
    if (m_pBuffer && SUCCEEDED(m_pBuffer->GetVolume(&nVolume))) m_fLastDB = static_cast<float>(nVolume) / 100.0f;
    *pfDB = m_fLastDB;
    return 0;
}

// ---- Volume controls and device checks ----------------------------------------------------------------------

void CDSOut::InitVolCtrl()
{
    if (UsesCoreAudio())
        InitVolCtrlCoreAudio();
    else
        InitVolCtrlMixer();
}

void CDSOut::InitVolCtrlCoreAudio()
{
    m_pEndpointVolume.Reset();
    m_pSessionVolume.Reset();
    m_pDevice.Reset();
    m_pEnumerator.Reset();
    if (FAILED(topowalk::CreateEnumerator(&m_pEnumerator))) {
        KXLOG_FIRST(10, "DSO,InitVolCtrl CoCreateInstance failed");
        return;
    }
    KXLOG_FIRST(10, "DSO,InitVolCtrl CoCreateInstance successful");
    std::u16string id;
    if (GetEndpointId(&id) == 0 && !id.empty()) {
        KXLOG_FIRST(10, "DSO,InitVolCtrl GetDevice strEndPointID %s", Narrow(id).c_str());
        m_pEnumerator->GetDevice(id.c_str(), m_pDevice.Put());
    } else if (SUCCEEDED(m_pEnumerator->GetDefaultAudioEndpoint(eRender, eConsole, m_pDevice.Put()))) {
        LPWSTR pszId = nullptr;
        if (SUCCEEDED(m_pDevice->GetId(&pszId)) && pszId) {
            KXLOG_FIRST(10, "DSO,InitVolCtrl GetDefaultAudioEndpoint %s", Narrow(pszId).c_str());
            CoTaskMemFree(pszId);
        }
    }
    if (!m_pDevice) {
        KXLOG_FIRST(10, "DSO,InitVolCtrl Get IAudioEndpointVolume failed %d", m_nSel.load() - 1);
        return;
    }
    if (FAILED(m_pDevice->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, m_pEndpointVolume.PutVoid())))
        KXLOG_FIRST(10, "DSO,InitVolCtrl Activate IAudioEndpointVolume failed");
    ComPtr<IAudioSessionManager> manager;
    if (FAILED(m_pDevice->Activate(IID_IAudioSessionManager, CLSCTX_INPROC_SERVER, nullptr, manager.PutVoid())))
        KXLOG_FIRST(10, "DSO,InitVolCtrl Activate IAudioSessionManager failed");
    else if (FAILED(manager->GetSimpleAudioVolume(nullptr, FALSE, m_pSessionVolume.Put())))
        KXLOG_FIRST(10, "DSO,InitVolCtrl Get ISimpleAudioVolume failed");
    // Other sounds are not ducked while a call plays.
    ComPtr<IAudioSessionManager2> manager2;
    ComPtr<IAudioSessionControl> control;
    ComPtr<IAudioSessionControl2> control2;
    if (SUCCEEDED(m_pDevice->Activate(IID_IAudioSessionManager2, CLSCTX_INPROC_SERVER, nullptr,
                                      manager2.PutVoid())) &&
        SUCCEEDED(manager2->GetAudioSessionControl(nullptr, 0, control.Put())) &&
        SUCCEEDED(control->QueryInterface(IID_IAudioSessionControl2, control2.PutVoid())))
        control2->SetDuckingPreference(FALSE);
}

void CDSOut::InitVolCtrlMixer()
{
    if (m_hMixer) mixerClose(m_hMixer);
    m_hMixer = nullptr;
    m_mixerLine = MIXERLINEW{};
    m_volumeControl = MIXERCONTROLW{};
    m_muteControl = MIXERCONTROLW{};
    MIXERCAPSW caps{};
    if (OpenMixer(&m_hMixer, &caps) != 0) {
        m_hMixer = nullptr;
        return;
    }
    KXLOG_FIRST(10, "DSO, InitVolCtrl OpenMixer %d", static_cast<int>(caps.cDestinations));
    const int32_t nRes = GetOutputDstLine(&m_mixerLine, m_hMixer, caps.cDestinations);
    KXLOG_FIRST(10, "DSO, InitVolCtrl GetWaveDstLine %d", nRes);
    if (nRes != 0) return;
    LineControls controls;
    GetLineControls(m_mixerLine, &controls, m_hMixer);
    for (DWORD i = 0; i < controls.nCount; ++i) {
        const MIXERCONTROLW& control = controls.pItems[i];
        KXLOG_FIRST(10, "DSO, InitVolCtrl mixerGetLineControls %d, %d", static_cast<int>(i),
                    static_cast<int>(control.dwControlType));
        if (control.dwControlType == MIXERCONTROL_CONTROLTYPE_VOLUME) m_volumeControl = control;
        if (control.dwControlType == MIXERCONTROL_CONTROLTYPE_MUTE) m_muteControl = control;
    }
}

void CDSOut::ReleaseVolCtrl()
{
    if (UsesCoreAudio()) {
        // The session volume stays until the next set-up or the destruction.
        m_pEndpointVolume.Reset();
        m_pDevice.Reset();
        m_pEnumerator.Reset();
        return;
    }
    if (m_hMixer) mixerClose(m_hMixer);
    m_hMixer = nullptr;
}

bool CDSOut::HasVolCtrl() const { return UsesCoreAudio() ? static_cast<bool>(m_pEndpointVolume) : m_hMixer != nullptr; }

void CDSOut::PostEvent(int32_t nCode)
{
    if (CTopoCtx* pCtx = GetOwner()) pCtx->FireEvent(nCode, m_nSel.load(), 0);
}

int32_t CDSOut::CheckOutputDevice()
{
    CAutoLock lock(&m_csVolCtrl);
    if (!HasVolCtrl() && m_nVolCtrlRetries < kVolCtrlAttempts) {
        InitVolCtrl();
        if (!HasVolCtrl()) ++m_nVolCtrlRetries;
    }
    if (UsesCoreAudio()) {
        if (m_pEndpointVolume) {
            m_nVolCtrlRetries = 0;
            BOOL bMuted = FALSE;
            float fLevel = 1.0f;
            if (SUCCEEDED(m_pEndpointVolume->GetMute(&bMuted)) && bMuted) PostEvent(kEventMuted);
            if (SUCCEEDED(m_pEndpointVolume->GetMasterVolumeLevelScalar(&fLevel)) && fLevel < kNearZeroVolume)
                PostEvent(kEventVolumeNearZero);
        } else {
            PostEvent(kEventNoVolumeControl);
        }
        if (m_pSessionVolume) {
            m_nVolCtrlRetries = 0;
            BOOL bMuted = FALSE;
            float fLevel = 1.0f;
            if (SUCCEEDED(m_pSessionVolume->GetMute(&bMuted)) && bMuted) PostEvent(kEventMuted);
            if (SUCCEEDED(m_pSessionVolume->GetMasterVolume(&fLevel)) && fLevel < kNearZeroVolume)
                PostEvent(kEventVolumeNearZero);
        }
        return 0;
    }
    if (!m_hMixer) {
        PostEvent(kEventNoVolumeControl);
        return 0;
    }
    m_nVolCtrlRetries = 0;
    DWORD nMuted = 0, nVolume = 1;
    if (GetControlValue(m_hMixer, &nMuted, m_muteControl) == 0 && nMuted) PostEvent(kEventMuted);
    const int32_t nRes = GetControlValue(m_hMixer, &nVolume, m_volumeControl);
    if (nRes == 0 && nVolume == 0) PostEvent(kEventVolumeNearZero);
    return nRes;
}

// ---- Endpoint mute ------------------------------------------------------------------------------------------

int32_t CDSOut::SetMuteState(const char16_t* pszDevGuid, uint8_t bMute)
{
    char16_t szModule[512] = {};
    if (pszDevGuid) GetModuleByGuid(pszDevGuid, szModule, 512);
    const std::u16string module(szModule);
    if (!UsesCoreAudio()) return SetMuteStateMixer(module, bMute);

    CAutoLock lock(&m_csVolCtrl);
    if (!m_pEnumerator && FAILED(topowalk::CreateEnumerator(&m_pEnumerator))) {
        KXLOG_FIRST(1, "DSO,SetMuteState CoCreateInstance failed");
        return kFailed;
    }
    ComPtr<IMMDevice> device;
    const HRESULT hr = module.empty() ? m_pEnumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.Put())
                                      : m_pEnumerator->GetDevice(module.c_str(), device.Put());
    if (FAILED(hr) || !device) {
        KXLOG_FIRST(1, "DSO,SetMuteState Activate IAudioEndpointVolume failed");
        return kFailed;
    }
    ComPtr<IAudioEndpointVolume> volume;
    if (FAILED(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.PutVoid()))) {
        KXLOG_FIRST(1, "DSO,SetMuteState Activate IAudioEndpointVolume failed");
        return kFailed;
    }
    volume->SetMute(bMute ? TRUE : FALSE, nullptr);
    if (m_pDevice) {
        ComPtr<IAudioSessionManager> manager;
        ComPtr<ISimpleAudioVolume> session;
        if (FAILED(m_pDevice->Activate(IID_IAudioSessionManager, CLSCTX_INPROC_SERVER, nullptr, manager.PutVoid())))
            KXLOG_FIRST(10, "DSO,SetMuteState Activate IAudioSessionManager failed");
        else if (SUCCEEDED(manager->GetSimpleAudioVolume(nullptr, FALSE, session.Put())))
            session->SetMute(bMute ? TRUE : FALSE, nullptr);
    }
    return 0;
}

int32_t CDSOut::SetMuteStateMixer(const std::u16string& module, uint8_t bMute)
{
    CMixerHandle mixer;
    UINT nMixer = 0;
    MIXERLINEW line{};
    if (OpenSpeakersMixer(module, mixer.Put(), &nMixer, &line) != 0) return kFailed;
    MIXERCONTROLW control{};
    const int32_t nList = GetMuteControl(line, mixer.Get(), &control);
    if (nList != 0) return kFailed;
    return nList | SetControlValue(control, bMute ? 1 : 0, mixer.Get());
}

int32_t CDSOut::GetModuleByGuid(const char16_t* pszGuid, char16_t* pszOut, int32_t nLen)
{
    if (!pszGuid || !pszOut || nLen <= 0) return kFailed;
    pszOut[0] = 0;
    {
        CDSDevList& list = GetDSRenderList();
        CAutoLock lock(list.Lock());
        for (const DSDevRecord& r : list.Get()) {
            if (r.bHasGuid && platform::GuidToString(r.guid) == pszGuid) {
                CopyDevName(pszOut, nLen, r.strModule);
                return 0;
            }
        }
    }
    if (MajorVersion() > 5) return kFailed;
    const std::u16string name = DefaultOutputMixerName();
    if (name.empty()) return kFailed;
    CopyDevName(pszOut, nLen, name);
    return 0;
}

std::u16string CDSOut::DefaultOutputMixerName()
{
    const struct {
        DWORD nRate;
        WORD nChannels;
    } formats[] = {{44100, 2}, {16000, 1}};
    for (const auto& f : formats) {
        const WAVEFORMATEX wfx = MakePcmWaveFormat(static_cast<int>(f.nRate), f.nChannels, 16);
        HWAVEOUT hWave = nullptr;
        if (waveOutOpen(&hWave, WAVE_MAPPER, &wfx, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) continue;
        std::u16string name;
        HMIXER hMixer = nullptr;
        if (mixerOpen(&hMixer, reinterpret_cast<UINT_PTR>(hWave), 0, 0, MIXER_OBJECTF_HWAVEOUT) == MMSYSERR_NOERROR) {
            MIXERLINEW line{};
            line.cbStruct = sizeof(line);
            line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
            if (mixerGetLineInfoW(Obj(hMixer), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) ==
                MMSYSERR_NOERROR)
                name = line.Target.szPname;
            KXLOG_FIRST(10, "[INFO] DSO DefaultOutputMixer\xEF\xBC\x9A %s", Narrow(name).c_str());
            mixerClose(hMixer);
        }
        waveOutClose(hWave);
        if (!name.empty()) return name;
    }
    return std::u16string();
}

// ---- Mixer and endpoint of the selection --------------------------------------------------------------------

int32_t CDSOut::OpenMixer(HMIXER* phMixer, MIXERCAPSW* pCaps)
{
    if (!phMixer || !pCaps) return kFailed;
    *phMixer = nullptr;
    const int32_t nSel = m_nSel.load();
    GUID guid{};
    bool bListed = false;
    if (ResolveGuid(nSel, true, &guid, &bListed) != 0) return kFailed;
    // The device check calls this under the volume-control lock, which goes after the device lock: the open
    // device is seen through its flag.
    const bool bOpen = m_bDSOpen.load();
    CAutoLock volLock(&m_csVolCtrl);
    if (bListed) {
        CDSDevList& list = GetDSRenderList();
        CAutoLock lock(list.Lock());
        for (const DSDevRecord& r : list.Get())
            if (r.bHasGuid && r.guid == guid) m_strDescription = r.strDescription;
    } else if (nSel >= 0 && MajorVersion() <= 5) {
        m_strDescription = DefaultOutputMixerName();
    }
    KXLOG_FIRST(10, "[INFO] DSO,OpenMixer, GUID %s", platform::Utf16ToUtf8(platform::GuidToString(guid)).c_str());
    if (!bOpen) {
        ComPtr<IDirectSound> probe;
        if (FAILED(DirectSoundCreate(&guid, probe.Put(), nullptr))) {
            KXLOG_FIRST(10, "[INFO] DSO,OpenMixer, DirectSoundCreate Faild");
            return kFailed;
        }
        KXLOG_FIRST(10, "[INFO] DSO,OpenMixer, DirectSoundCreate OK");
    }
    UINT nMixer = 0;
    MIXERLINEW line{};
    if (OpenSpeakersMixer(m_strDescription, phMixer, &nMixer, &line) != 0) return kFailed;
    mixerGetDevCapsW(nMixer, pCaps, sizeof(MIXERCAPSW));
    KXLOG_FIRST(10, "[INFO] DSO,OpenMixer OK");
    return 0;
}

int32_t CDSOut::GetEndpointId(std::u16string* pId)
{
    if (!pId) return kFailed;
    pId->clear();
    GUID guid{};
    if (ResolveGuid(m_nSel.load(), true, &guid, nullptr) != 0) return kFailed;
    CDSDevList& list = GetDSRenderList();
    CAutoLock lock(list.Lock());
    for (const DSDevRecord& r : list.Get()) {
        if (r.bHasGuid && r.guid == guid) {
            *pId = r.strModule;
            return pId->empty() ? kFailed : 0;
        }
    }
    return kFailed;
}
