#include "devices/win/win_in_cap.h"

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "devices/win/core_audio_ops.h"
#include "devices/win/mixer_ops.h"

using platform::ComPtr;

namespace {

constexpr int32_t kNameChars = 256;

} // namespace

CWinInCap::CWinInCap(const char* pszName, int32_t nSourceType) : CAudCapBase(pszName, nSourceType)
{
    InitializeCriticalSection(&m_csSelection);
    SetDevRange(0, 65535);
}

CWinInCap::~CWinInCap() { DeleteCriticalSection(&m_csSelection); }

int32_t CWinInCap::GetEndpointId(std::u16string* pId)
{
    if (pId) pId->clear();
    return -1;
}

int32_t CWinInCap::IsLevelEnabled(bool* pbEnabled)
{
    if (pbEnabled) *pbEnabled = IsLevelOn();
    return 0;
}

int32_t CWinInCap::SelectedIndex()
{
    CAutoLock lock(&m_csSelection);
    return m_nSelIndex;
}

int32_t CWinInCap::SelDev(int32_t nIndex)
{
    const int32_t r = SelectDevice(nIndex);
    if (r != 0) return r;
    char16_t szName[kNameChars] = {};
    char16_t szId[kNameChars] = {};
    GetDevName(nIndex, szName, kNameChars, szId, kNameChars);
    szId[kNameChars - 1] = 0;
    CAutoLock lock(&m_csSelection);
    m_nSelIndex = nIndex;
    m_selId = szId;
    return 0;
}

int32_t CWinInCap::ReFindSelection()
{
    int32_t nIndex;
    std::u16string id;
    {
        CAutoLock lock(&m_csSelection);
        nIndex = m_nSelIndex;
        id = m_selId;
    }
    if (nIndex == -1) return -1;
    char16_t szName[kNameChars] = {};
    char16_t szId[kNameChars] = {};
    GetDevName(nIndex, szName, kNameChars, szId, kNameChars);
    szId[kNameChars - 1] = 0;
    if (id == szId) return nIndex;
    int32_t nCount = 0;
    GetDevCnt(&nCount);
    for (int32_t i = 0; i < nCount; ++i) {
        szId[0] = 0;
        GetDevName(i, szName, kNameChars, szId, kNameChars);
        szId[kNameChars - 1] = 0;
        if (id == szId) {
            CAutoLock lock(&m_csSelection);
            m_nSelIndex = i;
            return i;
        }
    }
    return nIndex;
}

int32_t CWinInCap::GetMuteState(uint8_t* pbMuted)
{
    if (UsesCoreAudio()) return GetEndpointMute(pbMuted);
    WaveInMixer m(this);
    MIXERCONTROLW mux{};
    if (!m.Found() || GetMuxControl(m.dst, m.Get(), &mux) == 0) {
        KXLog("[Error][CWinInCap]: GetMuteState failed, Mux Control!\n");
        return -1;
    }
    MIXERLINEW mic{};
    int32_t r = GetMicSrc(m.Get(), m.caps, m.dst, &mic);
    if (r == 0) r = GetLineMute(m.Get(), &mic);
    // Only a read of 0 or 1 is a state; a failed search or read is not reported as muted.
    if (r != 0 && r != 1) return -1;
    if (pbMuted) *pbMuted = r != 0 ? 1 : 0;
    return 0;
}

int32_t CWinInCap::TestDevice()
{
    // A running device is in use by the capture thread: it works, and it is left alone.
    if (IsRunning()) return 1;
    const bool bOk = InitCapture() == 0;
    UninitCapture();
    return bOk ? 1 : 0;
}

int32_t CWinInCap::GetDevVolume(uint32_t* pnValue)
{
    if (UsesCoreAudio()) return GetEndpointVolume(pnValue);
    if (!pnValue) return -1;
    *pnValue = 0;
    return MixerVolume(pnValue, 0);
}

int32_t CWinInCap::SetDevVolume(uint32_t nValue)
{
    if (UsesCoreAudio()) return SetEndpointVolume(nValue);
    return MixerVolume(nullptr, nValue);
}

int32_t CWinInCap::MixerVolume(uint32_t* pnValue, uint32_t nValue)
{
    WaveInMixer m(this);
    if (!m.Found()) return -1;
    const HMIXER h = m.Get();
    auto use = [&](const MIXERCONTROLW& control) {
        if (!pnValue) return SetControlValue(control, nValue, h);
        DWORD nRead = 0;
        const int32_t r = GetControlValue(h, &nRead, control);
        if (r == 0) *pnValue = nRead;
        return r;
    };
    MIXERCONTROLW control{};
    if (GetVolumeControl(m.dst, h, &control) == 0) return use(control);
    int32_t r = 0;
    bool bUsed = false;
    auto useLine = [&](const MIXERLINEW& line) {
        bUsed = true;
        MIXERCONTROLW c{};
        r |= GetVolumeControl(line, h, &c);
        if (r == 0) r = use(c);
    };
    MIXERLINEW lineInput{};
    bool bLineInput = false;
    for (DWORD i = 0; i < m.dst.cConnections; ++i) {
        MIXERLINEW src;
        if (GetSrcLine(&src, h, m.dst, i) != 0) continue;
        if (src.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_LINE) {
            lineInput = src;
            bLineInput = true;
        }
        if (IsMicLine(src, m.caps)) useLine(src);
    }
    if (!bUsed && bLineInput) useLine(lineInput);
    return bUsed ? r : -1;
}

int32_t CWinInCap::GetDevMicBoost(bool* pbOn)
{
    if (!pbOn) return -1;
    return UsesCoreAudio() ? CoreAudioBoost(pbOn, false) : MixerBoost(pbOn, false);
}

int32_t CWinInCap::SetDevMicBoost(bool bOn)
{
    return UsesCoreAudio() ? CoreAudioBoost(nullptr, bOn) : MixerBoost(nullptr, bOn);
}

int32_t CWinInCap::CoreAudioBoost(bool* pbGet, bool bSet)
{
    std::u16string id;
    if (GetEndpointId(&id) != 0) return -1;
    ComPtr<IPart> part;
    bool bAgc = false;
    if (FindBoostPart(id, &part, &bAgc) != 0) return -1;
    if (bAgc) {
        ComPtr<IAudioAutoGainControl> agc;
        if (FAILED(part->Activate(CLSCTX_INPROC_SERVER, IID_IAudioAutoGainControl, agc.PutVoid()))) return -1;
        if (!pbGet) return SUCCEEDED(agc->SetEnabled(bSet ? TRUE : FALSE, nullptr)) ? 0 : -1;
        BOOL bEnabled = FALSE;
        if (FAILED(agc->GetEnabled(&bEnabled))) return -1;
        *pbGet = bEnabled != FALSE;
        return 0;
    }
    ComPtr<IAudioVolumeLevel> level;
    float fMin = 0, fMax = 0, fStep = 0;
    if (FAILED(part->Activate(CLSCTX_INPROC_SERVER, IID_IAudioVolumeLevel, level.PutVoid())) ||
        FAILED(level->GetLevelRange(0, &fMin, &fMax, &fStep)))
        return -1;
    if (!pbGet) {
        const float fLevel = bSet ? BoostOnLevel(fMin, fMax, fStep) : fMin;
        return SUCCEEDED(level->SetLevelUniform(fLevel, nullptr)) ? 0 : -1;
    }
    float fLevel = 0;
    if (FAILED(level->GetLevel(0, &fLevel))) return -1;
    *pbGet = fLevel > fMin;
    return 0;
}

int32_t CWinInCap::MixerBoost(bool* pbGet, bool bSet)
{
    if (pbGet) *pbGet = false;
    WaveInMixer m(this);
    if (!m.Found()) return -1;
    const HMIXER h = m.Get();
    const MIXERCAPSW& caps = m.caps;
    const MIXERLINEW& dst = m.dst;
    if (pbGet) {
        KXLog("CWinInCap::GetDevMicBoost %d", static_cast<int>(caps.cDestinations));
        KXLog("CWinInCap::GetDevMicBoost GetWaveDstLine %d", static_cast<int>(dst.dwComponentType));
    }
    int32_t r = 0;
    bool bAny = false;
    for (DWORD i = 0; i < dst.cConnections; ++i) {
        MIXERLINEW src;
        if (GetSrcLine(&src, h, dst, i) != 0) continue;
        if (pbGet)
            KXLog("CWinInCap::GetDevMicBoost GetSrcLine %d type=0x%x", static_cast<int>(i),
                  static_cast<unsigned>(src.dwComponentType));
        if (!IsMicLine(src, caps)) continue;
        bAny = true;
        if (pbGet) {
            KXLog("CWinInCap::GetDevMicBoost successful boost %d", static_cast<int>(i));
            r |= GetSrcBoost(pbGet, h, caps, src);
        } else {
            r |= SetSrcBoost(h, caps, src, bSet);
        }
    }
    return bAny ? r : -1;
}

namespace {

// Reads (pbGet) or writes the boost on/off controls of a line: true when it has one, with the results OR'ed.
bool AccessBoostControls(HMIXER h, const MIXERLINEW& line, bool* pbGet, bool bSet, int32_t* pnResult)
{
    LineControls list;
    GetLineControls(line, &list, h);
    bool bFound = false;
    for (DWORD i = 0; i < list.nCount; ++i) {
        const MIXERCONTROLW& c = list.pItems[i];
        if (pbGet)
            KXLog("CWinInCap::GetSrcBoost GetSrcLine %d type=0x%x", static_cast<int>(i),
                  static_cast<unsigned>(c.dwControlType));
        if (c.dwControlType != MIXERCONTROL_CONTROLTYPE_ONOFF || !NameMatches(c.szName, kBoostNames)) continue;
        bFound = true;
        if (pbGet) {
            const int32_t r = GetBooleanControl(h, c, pbGet);
            KXLog("CWinInCap::GetSrcBoost GetBooleanControl %d rval=%d", static_cast<int>(i), static_cast<int>(r));
            *pnResult |= r;
        } else {
            *pnResult |= SetBooleanControl(h, bSet, c);
        }
    }
    return bFound;
}

} // namespace

int32_t CWinInCap::GetSrcBoost(bool* pbOn, HMIXER hMixer, const MIXERCAPSW& caps, const MIXERLINEW& src)
{
    int32_t r = 0;
    if (AccessBoostControls(hMixer, src, pbOn, false, &r)) return r;
    bool bFound = false;
    auto logMixer = [](UINT nId, DWORD nDests) {
        KXLog("CWinInCap::GetSrcBoost mixerOpen mixerGetDevCaps %d %d", static_cast<int>(nId), static_cast<int>(nDests));
    };
    ForEachOutputSource(caps.wMid, caps.wPid, [&](HMIXER h, const MIXERLINEW& line) {
        if (!NameEquals(line.szName, src.szName) || line.dwComponentType != MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE)
            return true;
        bFound = AccessBoostControls(h, line, pbOn, false, &r);
        return false;
    }, logMixer);
    return bFound ? r : -1;
}

int32_t CWinInCap::SetSrcBoost(HMIXER hMixer, const MIXERCAPSW& caps, const MIXERLINEW& src, bool bOn)
{
    int32_t r = 0;
    if (AccessBoostControls(hMixer, src, nullptr, bOn, &r)) return r;
    bool bFound = false;
    ForEachOutputSource(caps.wMid, caps.wPid, [&](HMIXER h, const MIXERLINEW& line) {
        const bool bMic =
            NameEquals(line.szName, src.szName) && line.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
        const bool bAnalogMic =
            line.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_ANALOG && NameMatches(line.szName, kMicNames);
        if (bMic || bAnalogMic) bFound |= AccessBoostControls(h, line, nullptr, bOn, &r);
        return true;
    });
    return bFound ? r : -1;
}
