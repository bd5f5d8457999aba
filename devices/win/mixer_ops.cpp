#include "devices/win/mixer_ops.h"

#include <new>

#include "devices/base/log_limit.h"
#include "devices/win/win_device.h"

const char16_t* const kMicNames[9] = {u"麦克风", u"麦克风音量", u"Wave In", u"Microphone", u"microphone",
                                      u"Front",  u"front",      u"Rear",    u"rear"};
const char16_t* const kBoostNames[5] = {u"麦克风增强", u"麦克风加强", u"+20dB", u"+20db", u"Boost"};
const char16_t* const kStereoMixNames[11] = {u"立体声", u"立体声混音", u"您听到的声音", u"波形输出混音",
                                             u"混音",   u"Stereo",     u"stereo",       u"Mix",
                                             u"mix",    u"Mixed Output", u"What You Hear"};

bool NameContains(const char16_t* pszName, const char16_t* pszPart)
{
    if (!pszName || !pszPart) return false;
    if (!*pszPart) return true;
    for (const char16_t* p = pszName; *p; ++p) {
        size_t i = 0;
        while (pszPart[i] && p[i] == pszPart[i]) ++i;
        if (!pszPart[i]) return true;
    }
    return false;
}

bool NameEquals(const char16_t* a, const char16_t* b)
{
    if (!a || !b) return false;
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

namespace {

HMIXEROBJ Obj(HMIXER hMixer) { return reinterpret_cast<HMIXEROBJ>(hMixer); }

MIXERLINEW NewLine()
{
    MIXERLINEW line{};
    line.cbStruct = sizeof(MIXERLINEW);
    return line;
}

int32_t ReadLineControls(const MIXERLINEW& line, LineControls* pList, HMIXER hMixer)
{
    pList->pItems.reset();
    pList->nCount = 0;
    if (line.cControls == 0) return -1;
    std::unique_ptr<MIXERCONTROLW[]> pItems(new (std::nothrow) MIXERCONTROLW[line.cControls]());
    if (!pItems) return MMSYSERR_NOMEM;
    for (DWORD i = 0; i < line.cControls; ++i) pItems[i].cbStruct = sizeof(MIXERCONTROLW);
    MIXERLINECONTROLSW query{};
    query.cbStruct = sizeof(query);
    query.dwLineID = line.dwLineID;
    query.cControls = line.cControls;
    query.cbmxctrl = sizeof(MIXERCONTROLW);
    query.pamxctrl = pItems.get();
    const int32_t r =
        static_cast<int32_t>(mixerGetLineControlsW(Obj(hMixer), &query, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL));
    if (r != 0) return r;
    pList->pItems = std::move(pItems);
    pList->nCount = line.cControls;
    return 0;
}

int32_t GetControlOfType(const MIXERLINEW& line, HMIXER hMixer, DWORD nType, MIXERCONTROLW* pControl)
{
    LineControls list;
    const int32_t r = ReadLineControls(line, &list, hMixer);
    if (r != 0) return r;
    for (DWORD i = 0; i < list.nCount; ++i)
        if (list.pItems[i].dwControlType == nType) {
            *pControl = list.pItems[i];
            return 0;
        }
    return -1;
}

// Room for a control's values: one per item (at least one), on one channel.
class CValues {
public:
    explicit CValues(const MIXERCONTROLW& control)
        : m_nItems(control.cMultipleItems), m_nRecords(control.cMultipleItems ? control.cMultipleItems : 1)
    {
        if (m_nRecords > 1) m_pHeap.reset(new (std::nothrow) MIXERCONTROLDETAILS_UNSIGNED[m_nRecords]());
    }
    bool Ok() const { return m_nRecords == 1 || m_pHeap; }
    MIXERCONTROLDETAILS_UNSIGNED* Data() { return m_pHeap ? m_pHeap.get() : &m_one; }
    DWORD Records() const { return m_nRecords; }
    MIXERCONTROLDETAILS Details(const MIXERCONTROLW& control)
    {
        MIXERCONTROLDETAILS d{};
        d.cbStruct = sizeof(d);
        d.dwControlID = control.dwControlID;
        d.cChannels = 1;
        d.cMultipleItems = m_nItems;
        d.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
        d.paDetails = Data();
        return d;
    }

private:
    DWORD m_nItems;
    DWORD m_nRecords;
    MIXERCONTROLDETAILS_UNSIGNED m_one{};
    std::unique_ptr<MIXERCONTROLDETAILS_UNSIGNED[]> m_pHeap;
};

int32_t ReadFirstValue(HMIXER hMixer, const MIXERCONTROLW& control, DWORD* pnValue)
{
    CValues values(control);
    if (!values.Ok()) return MMSYSERR_NOMEM;
    MIXERCONTROLDETAILS d = values.Details(control);
    const int32_t r =
        static_cast<int32_t>(mixerGetControlDetailsW(Obj(hMixer), &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE));
    if (r == 0) *pnValue = values.Data()[0].dwValue;
    return r;
}

int32_t WriteAllValues(HMIXER hMixer, const MIXERCONTROLW& control, DWORD nValue)
{
    CValues values(control);
    if (!values.Ok()) return MMSYSERR_NOMEM;
    for (DWORD i = 0; i < values.Records(); ++i) values.Data()[i].dwValue = nValue;
    MIXERCONTROLDETAILS d = values.Details(control);
    return static_cast<int32_t>(
        mixerSetControlDetails(Obj(hMixer), &d, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE));
}

// A multiplexer's item texts and values, read together.
struct MuxState {
    std::unique_ptr<MIXERCONTROLDETAILS_LISTTEXTW[]> pTexts;
    std::unique_ptr<MIXERCONTROLDETAILS_UNSIGNED[]> pValues;
    DWORD nItems = 0;
    int32_t nReadResult = 0;
};

int32_t ReadMux(const MIXERCONTROLW& mux, HMIXER hMixer, MuxState* pState)
{
    const DWORD n = mux.cMultipleItems;
    if (n == 0) return -1;
    pState->nItems = n;
    pState->pTexts.reset(new (std::nothrow) MIXERCONTROLDETAILS_LISTTEXTW[n]());
    pState->pValues.reset(new (std::nothrow) MIXERCONTROLDETAILS_UNSIGNED[n]());
    if (!pState->pTexts || !pState->pValues) return MMSYSERR_NOMEM;
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof(d);
    d.dwControlID = mux.dwControlID;
    d.cChannels = 1;
    d.cMultipleItems = n;
    d.cbDetails = sizeof(MIXERCONTROLDETAILS_LISTTEXTW);
    d.paDetails = pState->pTexts.get();
    const int32_t rText = static_cast<int32_t>(
        mixerGetControlDetailsW(Obj(hMixer), &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_LISTTEXT));
    d.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
    d.paDetails = pState->pValues.get();
    const int32_t rValue = static_cast<int32_t>(
        mixerGetControlDetailsW(Obj(hMixer), &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE));
    return rText | rValue;
}

} // namespace

WaveInMixer::WaveInMixer(CWinDevice* pDevice)
{
    nOpen = pDevice->OpenMixer(mixer.Put(), &caps);
    if (nOpen != 0) return;
    nDst = GetWaveDstLine(&dst, mixer.Get(), caps.cDestinations, MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
}

int32_t GetWaveDstLine(MIXERLINEW* pLine, HMIXER hMixer, DWORD nDestinations, DWORD nComponentType)
{
    int32_t r = 0;
    for (DWORD i = 0; i < nDestinations; ++i) {
        *pLine = NewLine();
        pLine->dwDestination = i;
        r |= static_cast<int32_t>(
            mixerGetLineInfoW(Obj(hMixer), pLine, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION));
        if (pLine->dwComponentType == nComponentType) return r;
    }
    return -1;
}

int32_t GetOutputDstLine(MIXERLINEW* pLine, HMIXER hMixer, DWORD nDestinations)
{
    const int32_t r = GetWaveDstLine(pLine, hMixer, nDestinations, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
    return r == 0 ? r : GetWaveDstLine(pLine, hMixer, nDestinations, MIXERLINE_COMPONENTTYPE_DST_HEADPHONES);
}

int32_t GetSrcLine(MIXERLINEW* pLine, HMIXER hMixer, const MIXERLINEW& dst, DWORD nIndex)
{
    *pLine = NewLine();
    pLine->dwDestination = dst.dwDestination;
    pLine->dwSource = nIndex;
    return static_cast<int32_t>(mixerGetLineInfoW(Obj(hMixer), pLine, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE));
}

void GetLineControls(const MIXERLINEW& line, LineControls* pList, HMIXER hMixer)
{
    ReadLineControls(line, pList, hMixer);
}

int32_t GetVolumeControl(const MIXERLINEW& line, HMIXER hMixer, MIXERCONTROLW* pControl)
{
    return GetControlOfType(line, hMixer, MIXERCONTROL_CONTROLTYPE_VOLUME, pControl);
}

int32_t GetMuteControl(const MIXERLINEW& line, HMIXER hMixer, MIXERCONTROLW* pControl)
{
    return GetControlOfType(line, hMixer, MIXERCONTROL_CONTROLTYPE_MUTE, pControl);
}

int32_t GetMuxControl(const MIXERLINEW& line, HMIXER hMixer, MIXERCONTROLW* pControl)
{
    return GetControlOfType(line, hMixer, MIXERCONTROL_CONTROLTYPE_MUX, pControl);
}

int32_t GetBooleanControl(HMIXER hMixer, const MIXERCONTROLW& control, bool* pbValue)
{
    DWORD nValue = 0;
    const int32_t r = ReadFirstValue(hMixer, control, &nValue);
    if (r == 0) *pbValue = nValue != 0;
    return r;
}

int32_t SetBooleanControl(HMIXER hMixer, bool bValue, const MIXERCONTROLW& control)
{
    return WriteAllValues(hMixer, control, bValue ? 1 : 0);
}

int32_t GetControlValue(HMIXER hMixer, DWORD* pnValue, const MIXERCONTROLW& control)
{
    return ReadFirstValue(hMixer, control, pnValue);
}

int32_t SetControlValue(const MIXERCONTROLW& control, DWORD nValue, HMIXER hMixer)
{
    return WriteAllValues(hMixer, control, nValue);
}

int32_t GetLineMute(HMIXER hMixer, const MIXERLINEW* pLine)
{
    if (!pLine) return -1;
    LineControls list;
    GetLineControls(*pLine, &list, hMixer);
    if (list.nCount == 0) return -1;
    for (DWORD i = 0; i < list.nCount; ++i) {
        if (list.pItems[i].dwControlType != MIXERCONTROL_CONTROLTYPE_MUTE) continue;
        bool bMuted = false;
        if (GetBooleanControl(hMixer, list.pItems[i], &bMuted) == 0) return bMuted ? 1 : 0;
    }
    // No state: a read error code (MMSYSERR_ERROR is 1) would read as "muted".
    return -1;
}

int32_t SetLineMute(const MIXERLINEW* pLine, HMIXER hMixer, bool bMute)
{
    if (!pLine) return -1;
    LineControls list;
    GetLineControls(*pLine, &list, hMixer);
    if (list.nCount == 0) return -1;
    int32_t r = 0;
    for (DWORD i = 0; i < list.nCount; ++i)
        if (list.pItems[i].dwControlType == MIXERCONTROL_CONTROLTYPE_MUTE)
            r |= SetBooleanControl(hMixer, bMute, list.pItems[i]);
    return r;
}

int32_t SelectMuxItem(const MIXERCONTROLW& mux, HMIXER hMixer, DWORD nLineId)
{
    MuxState state;
    int32_t r = ReadMux(mux, hMixer, &state);
    if (!state.pTexts || !state.pValues) return r;
    for (DWORD i = 0; i < state.nItems; ++i) state.pValues[i].dwValue = state.pTexts[i].dwParam1 == nLineId ? 1 : 0;
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof(d);
    d.dwControlID = mux.dwControlID;
    d.cChannels = 1;
    d.cMultipleItems = state.nItems;
    d.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
    d.paDetails = state.pValues.get();
    r |= static_cast<int32_t>(mixerSetControlDetails(Obj(hMixer), &d, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE));
    return r;
}

int32_t IsMuxItemSelected(const MIXERCONTROLW& mux, HMIXER hMixer, DWORD nLineId)
{
    MuxState state;
    const int32_t r = ReadMux(mux, hMixer, &state);
    if (r != 0) return r;
    for (DWORD i = 0; i < state.nItems; ++i)
        if (state.pTexts[i].dwParam1 == nLineId) return state.pValues[i].dwValue == 0 ? -1 : 0;
    return 0;
}

void ForEachOutputSource(WORD wMid, WORD wPid, const OutputSourceVisit& fnVisit, const MixerSeen& fnOnMixer)
{
    const UINT nMixers = mixerGetNumDevs();
    for (UINT id = 0; id < nMixers; ++id) {
        CMixerHandle mixer;
        if (mixerOpen(mixer.Put(), id, 0, 0, MIXER_OBJECTF_MIXER) != 0) continue;
        MIXERCAPSW caps{};
        if (mixerGetDevCapsW(id, &caps, sizeof(caps)) != 0) continue;
        if (caps.wMid != wMid || caps.wPid != wPid) continue;
        if (fnOnMixer) fnOnMixer(id, caps.cDestinations);
        if (!ForEachOutputSourceOf(mixer.Get(), caps.cDestinations, fnVisit)) return;
    }
}

bool ForEachOutputSourceOf(HMIXER hMixer, DWORD nDestinations, const OutputSourceVisit& fnVisit)
{
    for (DWORD nDst = 0; nDst < nDestinations; ++nDst) {
        MIXERLINEW dst = NewLine();
        dst.dwDestination = nDst;
        if (mixerGetLineInfoW(Obj(hMixer), &dst, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION) != 0)
            continue;
        if (dst.dwComponentType != MIXERLINE_COMPONENTTYPE_DST_SPEAKERS &&
            dst.dwComponentType != MIXERLINE_COMPONENTTYPE_DST_HEADPHONES)
            continue;
        for (DWORD i = 0; i < dst.cConnections; ++i) {
            MIXERLINEW src;
            if (GetSrcLine(&src, hMixer, dst, i) != 0) continue;
            if (!fnVisit(hMixer, src)) return false;
        }
    }
    return true;
}

bool IsMicSrcInOutputDevice(const char16_t* pszName, WORD wMid, WORD wPid)
{
    if (!pszName) return false;
    bool bAnswer = false;
    ForEachOutputSource(wMid, wPid, [&](HMIXER, const MIXERLINEW& src) {
        if (!NameEquals(src.szName, pszName)) return true;
        bAnswer = src.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
        return false;
    });
    return bAnswer;
}

bool IsMicLine(const MIXERLINEW& line, const MIXERCAPSW& caps)
{
    if (line.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) return true;
    return line.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_ANALOG &&
           IsMicSrcInOutputDevice(line.szName, caps.wMid, caps.wPid);
}

int32_t GetMicSrc(HMIXER hMixer, const MIXERCAPSW& caps, const MIXERLINEW& dst, MIXERLINEW* pSrc)
{
    int32_t r = 0;
    int nMic = -1, nLine = -1, nAnalog = -1;
    for (DWORD i = 0; i < dst.cConnections; ++i) {
        MIXERLINEW line;
        r |= GetSrcLine(&line, hMixer, dst, i);
        KXLOG_FIRST(10, "GetMicSrc %d 0x%x", static_cast<int>(i), static_cast<unsigned>(line.dwComponentType));
        if (dst.cConnections == 1) {
            KXLOG_FIRST(10, "GetMicSrc only 1");
            *pSrc = line;
            return r;
        }
        const int n = static_cast<int>(i);
        switch (line.dwComponentType) {
        case MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE:
            if (NameContains(line.szName, u"麦克风")) {
                KXLOG_FIRST(2, "GetMicSrc Succeeded");
                *pSrc = line;
                return r;
            }
            if (nMic < 0) {
                nMic = n;
                KXLOG_FIRST(10, "GetMicSrc saving %d,mic", n);
            }
            break;
        case MIXERLINE_COMPONENTTYPE_SRC_LINE:
            nLine = n;
            KXLOG_FIRST(10, "GetMicSrc %d,Line", n);
            break;
        case MIXERLINE_COMPONENTTYPE_SRC_ANALOG:
            if (nAnalog < 0 && IsMicSrcInOutputDevice(line.szName, caps.wMid, caps.wPid)) {
                nAnalog = n;
                KXLOG_FIRST(10, "GetMicSrc saving %d,Analog", n);
            }
            break;
        default: break;
        }
    }
    const int nChosen = nMic >= 0 ? nMic : nAnalog >= 0 ? nAnalog : nLine;
    if (nChosen < 0) return -1;
    return r | GetSrcLine(pSrc, hMixer, dst, static_cast<DWORD>(nChosen));
}

int32_t GetStereoMixSrc(HMIXER hMixer, const MIXERCAPSW& caps, const MIXERLINEW& dst, MIXERLINEW* pSrc)
{
    if (dst.cConnections == 1) {
        KXLOG_FIRST(10, "GetStereoMixSrc only 1");
        return -1;
    }
    int32_t r = 0;
    int nCandidate = -1;
    bool bMicIn = false;
    for (DWORD i = 0; i < dst.cConnections; ++i) {
        MIXERLINEW line;
        r |= GetSrcLine(&line, hMixer, dst, i);
        const int n = static_cast<int>(i);
        KXLOG_FIRST(10, "GetStereoMixSrc %d 0x%x", n, static_cast<unsigned>(line.dwComponentType));
        if (line.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_ANALOG) {
            if (nCandidate < 0 && NameMatches(line.szName, kStereoMixNames)) {
                nCandidate = n;
                KXLOG_FIRST(10, "nAnalog = %d", n);
            }
            if (IsMicSrcInOutputDevice(line.szName, caps.wMid, caps.wPid)) {
                nCandidate = -1;
                bMicIn = true;
                KXLOG_FIRST(10, "IsMicSrcInOutputDevice nAnalog = %d", n);
            }
        }
        if (NameContains(line.szName, u"立体声混音") || NameContains(line.szName, u"Stereo Mix")) {
            KXLOG_FIRST(10, "selected %d", n);
            *pSrc = line;
            return r;
        }
        if (!bMicIn && nCandidate < 0 && NameMatches(line.szName, kStereoMixNames)) {
            nCandidate = n;
            KXLOG_FIRST(10, " !bGot && !bMicIn nAnalog = %d", n);
        }
    }
    if (nCandidate < 0) return -1;
    KXLOG_FIRST(10, "select %d", nCandidate);
    return r | GetSrcLine(pSrc, hMixer, dst, static_cast<DWORD>(nCandidate));
}
