// The DirectSound microphone's volume, mute and device check: the endpoint volume of its Core Audio endpoint on
// major version 6, the volume and mute controls of its mixer's wave-in line (or of its microphone line) on every
// other version. All of it runs under the volume lock.
#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/graph/topo_ctx.h"
#include "devices/base/log_limit.h"
#include "devices/win/ds_in.h"
#include "devices/win/mixer_ops.h"
#include "devices/win/topology_walk.h"
#include "platform/win/text.h"

using platform::ComPtr;

namespace {

// Reads and sets the capture device's volume and mute, and reports a device without controls,
// muted or at zero. InitVolCtrl fills one of two sets of state: the Core Audio chain of
// enumerator, endpoint and volume interface, or a mixer handle with its volume and mute controls.
// SetDevVolume, GetEndpointMute and CheckInputDevice build that state on demand; the other volume
// getters and setters use only what is already there. GetEndpointMute and CheckInputDevice share
// m_nVolAttempts, which stops them from repeating a failing set-up. SetMuteState stands apart: it
// opens the endpoint or mixer of the device it is given.
constexpr int32_t kMaxVolAttempts = 5;

// Device-check events.
constexpr int32_t kEventNoVolume = 3;
constexpr int32_t kEventMuted = 4;
constexpr int32_t kEventVolumeZero = 5;

std::string Narrow(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

} // namespace

// Prefers the mixer whose wave-in destination carries the wanted name and otherwise falls back to
// the first mixer that has such a destination. If mixer 0 has none, 1 has one under another name
// and 2 matches, then 1 is kept for the moment, 2 replaces it and the loop ends. On success the
// caller owns the handle and has to close it.
int32_t CDSIn::FindMixer(const std::u16string& name, HMIXER* phMixer, MIXERCAPSW* pCaps)
{
    CMixerHandle chosen;
    UINT nChosen = 0;
    const UINT nMixers = mixerGetNumDevs();
    for (UINT id = 0; id < nMixers; ++id) {
        CMixerHandle mixer;
        if (mixerOpen(mixer.Put(), id, 0, 0, MIXER_OBJECTF_MIXER) != 0) continue;
        MIXERLINEW line{};
        line.cbStruct = sizeof(line);
        line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
        // A mixer without a wave-in destination, such as one for playback only, fails here and is
        // passed over.
        if (mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(mixer.Get()), &line,
                              MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) != 0)
            continue;
        const bool bMatch = NameEquals(line.Target.szPname, name.c_str());
        if (bMatch || !chosen.Get()) {
            *chosen.Put() = mixer.Detach();
            nChosen = id;
            if (bMatch) break;
        }
    }
    if (!chosen.Get()) return -1;
    // The capabilities are asked for by device id, which is why nChosen is carried along with the
    // handle.
    if (mixerGetDevCapsW(nChosen, pCaps, sizeof(*pCaps)) != 0) return -1;
    *phMixer = chosen.Detach();
    return 0;
}

int32_t CDSIn::OpenMixer(HMIXER* phMixer, MIXERCAPSW* pCaps)
{
    if (!phMixer || !pCaps) return -1;
    std::u16string name;
    GUID guid{};
    if (ResolveDevice(&guid, &name) != 0) return -1;
    // With the flag set the probe is skipped. Otherwise a capture object is created just to see
    // that the device opens, and a failure ends the look-up before a mixer is chosen.
    if (!m_bHaveDevice.load()) {
        ComPtr<IDirectSoundCapture> probe;
        if (FAILED(DirectSoundCaptureCreate(&guid, probe.Put(), nullptr)) || !probe) {
            KXLOG_FIRST(30, "0x%x mixerOpen, DirectSoundCaptureCreate8, failed %s", Low32(this),
                        Narrow(platform::GuidToString(guid)).c_str());
            return -1;
        }
    }
    if (FindMixer(name, phMixer, pCaps) != 0) return -1;
    KXLOG_FIRST(10, "[INFO] DSI,OpenMixer OK");
    return 0;
}

// Drops the state of both paths, whichever was in use. The null pointer and null handle left
// behind are what make a later SetDevVolume or CheckInputDevice set things up again. It takes no
// lock itself.
void CDSIn::ReleaseVolumeState()
{
    m_pEndpointVolume.Reset();
    m_pEndpoint.Reset();
    m_pEnumerator.Reset();
    if (m_hMixer) mixerClose(m_hMixer);
    m_hMixer = nullptr;
}

// Reports no result: callers look at m_pEndpointVolume or m_hMixer afterwards to learn whether it
// worked.
void CDSIn::InitVolCtrl()
{
    if (UsesCoreAudio())
        InitCoreAudioVolume();
    else
        InitMixerVolume();
}

void CDSIn::InitCoreAudioVolume()
{
    // The old chain goes first, so that a failure further down leaves no volume interface of a
    // previously selected device in use.
    m_pEndpointVolume.Reset();
    m_pEndpoint.Reset();
    m_pEnumerator.Reset();
    if (FAILED(topowalk::CreateEnumerator(&m_pEnumerator))) {
        KXLOG_FIRST(10, "InitVolCtrl CoCreateInstance 失败");
        return;
    }
    KXLOG_FIRST(10, "InitVolCtrl CoCreateInstance 成功");
    std::u16string id;
    // The default capture endpoint is used only when no endpoint id can be found. An id that
    // GetDevice refuses does not fall back to it; m_pEndpoint then stays null and the set-up ends.
    if (GetEndpointId(&id) != 0) {
        if (SUCCEEDED(m_pEnumerator->GetDefaultAudioEndpoint(eCapture, eConsole, m_pEndpoint.Put()))) {
            LPWSTR pszId = nullptr;
            std::u16string text;
            if (SUCCEEDED(m_pEndpoint->GetId(&pszId)) && pszId) text = pszId;
            // GetId allocates the string with the COM task allocator, so it is freed here once its
            // text has been copied; a null pointer is accepted.
            CoTaskMemFree(pszId);
            KXLOG_FIRST(10, "InitVolCtrl GetDefaultAudioEndpoint %s", Narrow(text).c_str());
        }
    } else if (SUCCEEDED(m_pEnumerator->GetDevice(id.c_str(), m_pEndpoint.Put()))) {
        KXLOG_FIRST(10, "InitVolCtrl GetDevice strEndPointID %s", Narrow(id).c_str());
    }
    if (!m_pEndpoint) {
        KXLOG_FIRST(10, "InitVolCtrl Get IAudioEndpointVolume failed %d", m_nSelected.load() - 1);
        return;
    }
    // A failure here still leaves m_pEndpoint set, so only m_pEndpointVolume tells whether the
    // set-up is complete.
    if (FAILED(m_pEndpoint->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, m_pEndpointVolume.PutVoid())))
        KXLOG_FIRST(10, "InitVolCtrl Activate IAudioEndpointVolume failed");
}

// Looks for the volume on the wave-in destination first, then on a microphone source line, and
// last on a line input.
void CDSIn::InitMixerVolume()
{
    if (m_hMixer) mixerClose(m_hMixer);
    m_hMixer = nullptr;
    MIXERCAPSW caps{};
    HMIXER hMixer = nullptr;
    const int32_t nOpen = OpenMixer(&hMixer, &caps);
    KXLOG_FIRST(10, "InitVolCtrl OpenMixer %d", static_cast<int>(caps.cDestinations));
    if (nOpen != 0) return;
    // Stored before the controls are searched: a mixer without usable controls still counts as set
    // up, and SetDevVolume and CheckInputDevice do not open it again.
    m_hMixer = hMixer;
    MIXERLINEW dst{};
    if (GetWaveDstLine(&dst, m_hMixer, caps.cDestinations, MIXERLINE_COMPONENTTYPE_DST_WAVEIN) != 0) return;
    // Cleared so that no control of an earlier mixer remains. CheckInputDevice recognises a
    // missing mute control by its type.
    m_volumeCtrl = MIXERCONTROLW{};
    m_muteCtrl = MIXERCONTROLW{};
    bool bDstVolume = false;
    LineControls list;
    GetLineControls(dst, &list, m_hMixer);
    for (DWORD i = 0; i < list.nCount; ++i) {
        const MIXERCONTROLW& c = list.pItems[i];
        KXLOG_FIRST(30, "InitVolCtrl mixerGetLineControls %d, type=0x%x", static_cast<int>(i),
                    static_cast<unsigned>(c.dwControlType));
        if (c.dwControlType == MIXERCONTROL_CONTROLTYPE_VOLUME) {
            m_volumeCtrl = c;
            bDstVolume = true;
            KXLOG_FIRST(10, "InitVolCtrl GetVolCtrl type=0x%x", static_cast<unsigned>(c.dwControlType));
        } else if (c.dwControlType == MIXERCONTROL_CONTROLTYPE_MUTE) {
            m_muteCtrl = c;
            KXLOG_FIRST(10, "InitVolCtrl GetMuteCtrl type=0x%x", static_cast<unsigned>(c.dwControlType));
        } else if (c.dwControlType == MIXERCONTROL_CONTROLTYPE_MUX) {
            KXLOG_FIRST(10, "InitVolCtrl GetMuxCtrl type=0x%x", static_cast<unsigned>(c.dwControlType));
        }
    }
    // A volume control on the destination settles the choice, even if no mute control was found
    // beside it.
    if (bDstVolume) {
        KXLOG_FIRST(10, "InitVolCtrl GetVolCtrl type=0x%x", static_cast<unsigned>(m_volumeCtrl.dwControlType));
        return;
    }
    auto takeControls = [&](const MIXERLINEW& line) {
        GetVolumeControl(line, m_hMixer, &m_volumeCtrl);
        if (GetMuteControl(line, m_hMixer, &m_muteCtrl) == 0)
            KXLOG_FIRST(10, "InitVolCtrl GetMuteCtrl type=0x%x", static_cast<unsigned>(m_muteCtrl.dwControlType));
    };
    KXLOG_FIRST(10, "InitVolCtrl Enum %d：", static_cast<int>(dst.cConnections));
    bool bChosen = false;
    int nLineInput = -1;
    for (DWORD i = 0; i < dst.cConnections; ++i) {
        MIXERLINEW src;
        if (GetSrcLine(&src, m_hMixer, dst, i) != 0) continue;
        KXLOG_FIRST(10, "InitVolCtrl %d, 0x%x", static_cast<int>(i), static_cast<unsigned>(src.dwComponentType));
        if (src.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_LINE) nLineInput = static_cast<int>(i);
        if (!IsMicLine(src, caps)) continue;
        KXLOG_FIRST(10, "InitVolCtrl success %d, 0x%x", static_cast<int>(i), static_cast<unsigned>(src.dwComponentType));
        takeControls(src);
        bChosen = true;
        // A line that IsMicLine accepts without this type is only provisional: the scan goes on
        // and a later accepted line overwrites its controls. If source 0 is such a line and source
        // 2 is a typed microphone, the controls of 2 remain.
        if (src.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) break;
    }
    // The line input is the last resort, taken only when no source line passed as a microphone.
    if (!bChosen && nLineInput >= 0) {
        MIXERLINEW src;
        if (GetSrcLine(&src, m_hMixer, dst, static_cast<DWORD>(nLineInput)) != 0) return;
        KXLOG_FIRST(10, "InitVolCtrl sel LineIn %d, 0x%x", nLineInput, static_cast<unsigned>(src.dwComponentType));
        takeControls(src);
    }
}

// Maps 0 to 65535 onto the endpoint's 0.0 to 1.0, so 13107 becomes 0.2; the mixer path passes the
// value on unscaled. The set-up made here on demand is not counted in m_nVolAttempts.
int32_t CDSIn::SetDevVolume(uint32_t nValue)
{
    CAutoLock lock(&m_csVolume);
    if (UsesCoreAudio()) {
        if (!m_pEndpointVolume) InitVolCtrl();
        if (!m_pEndpointVolume) return -1;
        m_pEndpointVolume->SetMasterVolumeLevelScalar(static_cast<float>(nValue) / 65535.0f, nullptr);
        return 0;
    }
    if (!m_hMixer) InitVolCtrl();
    if (!m_hMixer) return -1;
    return SetControlValue(m_volumeCtrl, nValue, m_hMixer);
}

// Does not set anything up: until another call has done so, the result is -1. The scaled level is
// truncated, so 0.5 gives 32767 and not 32768.
int32_t CDSIn::GetDevVolume(uint32_t* pnValue)
{
    if (!pnValue) return -1;
    CAutoLock lock(&m_csVolume);
    if (UsesCoreAudio()) {
        if (!m_pEndpointVolume) return -1;
        float fLevel = 0;
        m_pEndpointVolume->GetMasterVolumeLevelScalar(&fLevel);
        *pnValue = static_cast<uint32_t>(fLevel * 65535.0f);
        return 0;
    }
    if (!m_hMixer) return -1;
    DWORD nValue = 0;
    const int32_t r = GetControlValue(m_hMixer, &nValue, m_volumeCtrl);
    // A failed read leaves the caller's value as it was.
    if (r == 0) *pnValue = nValue;
    return r;
}

// Works only on an endpoint that is already set up, and returns the outcome of the call itself.
int32_t CDSIn::SetEndpointVolume(uint32_t nValue)
{
    CAutoLock lock(&m_csVolume);
    if (!m_pEndpointVolume) return -1;
    return SUCCEEDED(m_pEndpointVolume->SetMasterVolumeLevelScalar(static_cast<float>(nValue) / 65535.0f, nullptr))
               ? 0
               : -1;
}

int32_t CDSIn::GetEndpointVolume(uint32_t* pnValue)
{
    if (!pnValue) return -1;
    CAutoLock lock(&m_csVolume);
    float fLevel = 0;
    if (!m_pEndpointVolume || FAILED(m_pEndpointVolume->GetMasterVolumeLevelScalar(&fLevel))) return -1;
    *pnValue = static_cast<uint32_t>(fLevel * 65535.0f);
    return 0;
}

int32_t CDSIn::GetEndpointMute(uint8_t* pbMuted)
{
    if (!pbMuted) return -1;
    CAutoLock lock(&m_csVolume);
    // After five failed attempts, shared with CheckInputDevice, no further set-up is tried and the
    // result is -1. SetDevVolume can still set the endpoint up, and the next call here then clears
    // the count.
    if (!m_pEndpointVolume && m_nVolAttempts < kMaxVolAttempts) {
        ++m_nVolAttempts;
        InitVolCtrl();
    }
    if (!m_pEndpointVolume) return -1;
    m_nVolAttempts = 0;
    BOOL bMuted = FALSE;
    if (FAILED(m_pEndpointVolume->GetMute(&bMuted))) return -1;
    *pbMuted = bMuted ? 1 : 0;
    return 0;
}

// Acts on the device named by pszDevGuid, which need not be the selected one, so it uses a local
// endpoint or mixer and leaves the members for volume and mute alone.
int32_t CDSIn::SetMuteState(const char16_t* pszDevGuid, uint8_t bMute)
{
    char16_t szModule[512] = {};
    GetModuleByGuid(pszDevGuid, szModule, 512);
    const std::u16string module = szModule;
    CAutoLock lock(&m_csVolume);
    if (UsesCoreAudio()) {
        // The enumerator is the one member used here; if it has to be created, it is kept for
        // later calls.
        if (!m_pEnumerator && FAILED(topowalk::CreateEnumerator(&m_pEnumerator))) {
            KXLOG_FIRST(1, "DSO,SetMuteState CoCreateInstance failed");
            return -1;
        }
        ComPtr<IMMDevice> endpoint;
        ComPtr<IAudioEndpointVolume> volume;
        // An empty module string selects the default capture endpoint.
        const HRESULT hr = module.empty() ? m_pEnumerator->GetDefaultAudioEndpoint(eCapture, eConsole, endpoint.Put())
                                          : m_pEnumerator->GetDevice(module.c_str(), endpoint.Put());
        if (FAILED(hr) ||
            FAILED(endpoint->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.PutVoid()))) {
            KXLOG_FIRST(1, "DSO,SetMuteState Activate IAudioEndpointVolume failed");
            return -1;
        }
        return SUCCEEDED(volume->SetMute(bMute ? TRUE : FALSE, nullptr)) ? 0 : -1;
    }
    CMixerHandle mixer;
    MIXERCAPSW caps{};
    if (FindMixer(module, mixer.Put(), &caps) != 0) return -1;
    MIXERLINEW dst{};
    if (GetWaveDstLine(&dst, mixer.Get(), caps.cDestinations, MIXERLINE_COMPONENTTYPE_DST_WAVEIN) != 0) return -1;
    MIXERCONTROLW mute{};
    // Only the destination line is searched for a mute control here; source lines are not tried.
    const int32_t r = GetMuteControl(dst, mixer.Get(), &mute);
    if (r != 0) return -1;
    return SetBooleanControl(mixer.Get(), bMute != 0, mute);
}

// Posts its events while holding the volume lock, all with the selection read at the start. A
// missing control is reported by event and still returns 0.
int32_t CDSIn::CheckInputDevice()
{
    CAutoLock lock(&m_csVolume);
    const int32_t nSelected = m_nSelected.load();
    auto post = [&](int32_t nCode) {
        if (CTopoCtx* pOwner = GetOwner()) pOwner->FireEvent(nCode, nSelected, 0);
    };
    const bool bCoreAudio = UsesCoreAudio();
    auto haveControl = [&] { return bCoreAudio ? static_cast<bool>(m_pEndpointVolume) : m_hMixer != nullptr; };
    if (!haveControl()) {
        // Once the attempts are used up, a check costs no more set-up but goes on posting the
        // event.
        if (m_nVolAttempts >= kMaxVolAttempts) {
            post(kEventNoVolume);
            return 0;
        }
        ++m_nVolAttempts;
        InitVolCtrl();
        if (!haveControl()) {
            post(kEventNoVolume);
            return 0;
        }
    }
    m_nVolAttempts = 0;
    if (bCoreAudio) {
        // Failed reads count as not muted and as volume 0.
        BOOL bMuted = FALSE;
        m_pEndpointVolume->GetMute(&bMuted);
        if (bMuted) post(kEventMuted);
        float fLevel = 0;
        m_pEndpointVolume->GetMasterVolumeLevelScalar(&fLevel);
        // Anything under one percent counts as zero: 655 of 65535 is about 0.009995 and posts the
        // event, 656 is about 0.01001 and does not. The mixer path below requires exactly 0.
        if (fLevel < 0.01f) post(kEventVolumeZero);
        return 0;
    }
    bool bMuted = false;
    // The type test keeps a control that was cleared and not found from being read.
    if (m_muteCtrl.dwControlType == MIXERCONTROL_CONTROLTYPE_MUTE && GetBooleanControl(m_hMixer, m_muteCtrl, &bMuted) == 0 &&
        bMuted)
        post(kEventMuted);
    DWORD nValue = 1;
    const int32_t r = GetControlValue(m_hMixer, &nValue, m_volumeCtrl);
    if (r == 0 && nValue == 0) post(kEventVolumeZero);
    return r;
}
