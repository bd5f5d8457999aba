#include "platform/mm/mixer.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/mm/wave.h"
#include "platform/vsound/model.h"
#include "platform/win/clock.h"
#include "platform/win/immortal.h"

using namespace vsound;

namespace {

struct SControlView {
    MIXERCONTROLW control{};
    SBinding bind;
    CEndpoint* pMux = nullptr; // a MUX selects among this capture device's inputs
    std::vector<std::pair<DWORD, std::u16string>> items;
    const SInputDesc* pBoost = nullptr;
};

struct SLineView {
    MIXERLINEW line{};
    std::vector<SControlView> controls;
    std::vector<SLineView> sources;
};

struct SMixerView {
    MIXERCAPSW caps{};
    std::vector<SLineView> destinations;
};

// The devices behind one mixer.
struct SMixerDevices {
    CEndpoint* pCapture = nullptr;
    CEndpoint* pRender = nullptr;
    bool Any() const { return pCapture || pRender; }
    bool Live() const { return (!pCapture || pCapture->IsLive()) && (!pRender || pRender->IsLive()); }
};

SMixerDevices DevicesOf(CModel& m, UINT nId)
{
    SMixerDevices d;
    std::vector<CEndpoint*> in = m.Devices(EFlow::Capture), out = m.Devices(EFlow::Render);
    if (nId < in.size()) d.pCapture = in[nId];
    if (nId < out.size()) d.pRender = out[nId];
    return d;
}

class CViewBuilder {
public:
    SControlView& AddControl(SLineView& line, DWORD nType, const std::u16string& name, SBinding bind)
    {
        SControlView c;
        c.control.cbStruct = sizeof(MIXERCONTROLW);
        c.control.dwControlID = ++m_nNextControl;
        c.control.dwControlType = nType;
        c.control.fdwControl = MIXERCONTROL_CONTROLF_UNIFORM;
        CopyName(c.control.szShortName, name.c_str());
        CopyName(c.control.szName, name.c_str());
        if (nType == MIXERCONTROL_CONTROLTYPE_VOLUME) {
            c.control.Bounds.s2.dwMinimum = 0;
            c.control.Bounds.s2.dwMaximum = 65535;
            c.control.Metrics.cSteps = 65535;
        } else {
            c.control.Bounds.s1.lMinimum = 0;
            c.control.Bounds.s1.lMaximum = 1;
        }
        c.bind = bind;
        line.controls.push_back(c);
        line.line.cControls = static_cast<DWORD>(line.controls.size());
        return line.controls.back();
    }

    SLineView Line(DWORD nDest, DWORD nSource, bool bSource, DWORD nType, const std::u16string& name,
                   const SCard& card, CEndpoint* pTarget, DWORD nTargetType, UINT nDeviceId)
    {
        SLineView v;
        MIXERLINEW& l = v.line;
        l.cbStruct = sizeof(MIXERLINEW);
        l.dwDestination = nDest;
        l.dwSource = bSource ? nSource : 0;
        l.dwLineID = bSource ? (((nSource + 1) << 16) | nDest) : (0xFFFF0000u | nDest);
        l.fdwLine = MIXERLINE_LINEF_ACTIVE | (bSource ? MIXERLINE_LINEF_SOURCE : 0);
        l.dwComponentType = nType;
        l.cChannels = 2;
        CopyName(l.szShortName, name.c_str());
        CopyName(l.szName, name.c_str());
        l.Target.dwType = nTargetType;
        l.Target.dwDeviceID = nDeviceId;
        l.Target.wMid = card.desc.wMid;
        l.Target.wPid = card.desc.wPid;
        l.Target.vDriverVersion = 0x0600;
        if (pTarget) CopyName(l.Target.szPname, pTarget->m_name.c_str());
        return v;
    }

private:
    DWORD m_nNextControl = 0;
};

SMixerView BuildView(const SMixerDevices& d, UINT nId)
{
    SMixerView view;
    CViewBuilder b;
    CEndpoint* pMain = d.pCapture ? d.pCapture : d.pRender;
    if (!pMain) return view;
    const SCard& mainCard = *pMain->m_pCard;
    view.caps.wMid = mainCard.desc.wMid;
    view.caps.wPid = mainCard.desc.wPid;
    view.caps.vDriverVersion = 0x0600;
    CopyName(view.caps.szPname, pMain->m_name.c_str());
    if (CEndpoint* r = d.pRender) {
        const SCard& card = *r->m_pCard;
        DWORD nDstType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
        for (const SOutputDesc& o : card.desc.outputs)
            if (o.name == r->m_name) nDstType = o.nDestinationType;
        const DWORD nDest = static_cast<DWORD>(view.destinations.size());
        SLineView dst = b.Line(nDest, 0, false, nDstType, r->m_name, card, r, MIXERLINE_TARGETTYPE_WAVEOUT, nId);
        b.AddControl(dst, MIXERCONTROL_CONTROLTYPE_VOLUME, u"Volume", {EBind::EndpointVolume, r, -1});
        b.AddControl(dst, MIXERCONTROL_CONTROLTYPE_MUTE, u"Mute", {EBind::EndpointMute, r, -1});
        SLineView wave = b.Line(nDest, 0, true, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, u"Wave", card, r,
                                MIXERLINE_TARGETTYPE_WAVEOUT, nId);
        b.AddControl(wave, MIXERCONTROL_CONTROLTYPE_VOLUME, u"Wave Volume", {EBind::WaveVolume, r, -1});
        b.AddControl(wave, MIXERCONTROL_CONTROLTYPE_MUTE, u"Wave Mute", {EBind::WaveMute, r, -1});
        dst.sources.push_back(wave);
        // The card's inputs as heard on its output, under the same names.
        for (size_t i = 0; i < card.desc.inputs.size(); ++i) {
            const SInputDesc& in = card.desc.inputs[i];
            if (in.bLoopback) continue;
            SLineView src = b.Line(nDest, static_cast<DWORD>(dst.sources.size()), true, in.nLineType, in.name,
                                   card, nullptr, MIXERLINE_TARGETTYPE_UNDEFINED, 0);
            const int n = static_cast<int>(i);
            b.AddControl(src, MIXERCONTROL_CONTROLTYPE_VOLUME, in.name + u" Volume", {EBind::MonitorVolume, r, n});
            b.AddControl(src, MIXERCONTROL_CONTROLTYPE_MUTE, in.name + u" Mute", {EBind::MonitorMute, r, n});
            dst.sources.push_back(src);
        }
        dst.line.cConnections = static_cast<DWORD>(dst.sources.size());
        view.destinations.push_back(dst);
    }
    if (CEndpoint* c = d.pCapture) {
        const SCard& card = *c->m_pCard;
        const DWORD nDest = static_cast<DWORD>(view.destinations.size());
        SLineView dst = b.Line(nDest, 0, false, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, c->m_name, card, c,
                               MIXERLINE_TARGETTYPE_WAVEIN, nId);
        if (!c->Older()) {
            b.AddControl(dst, MIXERCONTROL_CONTROLTYPE_VOLUME, u"Volume", {EBind::EndpointVolume, c, -1});
            b.AddControl(dst, MIXERCONTROL_CONTROLTYPE_MUTE, u"Mute", {EBind::EndpointMute, c, -1});
        }
        for (int n : c->m_inputs) {
            const SInputDesc& in = card.desc.inputs[static_cast<size_t>(n)];
            SLineView src = b.Line(nDest, static_cast<DWORD>(dst.sources.size()), true, in.nLineType, in.name,
                                   card, nullptr, MIXERLINE_TARGETTYPE_WAVEIN, nId);
            b.AddControl(src, MIXERCONTROL_CONTROLTYPE_VOLUME, in.name + u" Volume", {EBind::InputVolume, c, n});
            if (in.bMuteControl)
                b.AddControl(src, MIXERCONTROL_CONTROLTYPE_MUTE, in.name + u" Mute", {EBind::InputMute, c, n});
            if (in.bBoost)
                b.AddControl(src, MIXERCONTROL_CONTROLTYPE_ONOFF, in.boostName, {EBind::InputBoost, c, n}).pBoost =
                    &in;
            dst.sources.push_back(src);
        }
        if (c->Older() && card.desc.bMux && !dst.sources.empty()) {
            SControlView& mux = b.AddControl(dst, MIXERCONTROL_CONTROLTYPE_MUX, u"Input Source", {});
            mux.pMux = c;
            mux.control.fdwControl |= MIXERCONTROL_CONTROLF_MULTIPLE;
            mux.control.cMultipleItems = static_cast<DWORD>(dst.sources.size());
            mux.control.Bounds.s1.lMaximum = static_cast<LONG>(dst.sources.size()) - 1;
            for (const SLineView& s : dst.sources) mux.items.emplace_back(s.line.dwLineID, s.line.szName);
        }
        dst.line.cConnections = static_cast<DWORD>(dst.sources.size());
        view.destinations.push_back(dst);
    }
    view.caps.cDestinations = static_cast<DWORD>(view.destinations.size());
    return view;
}

struct SMixerHandles {
    uintptr_t nNext = 0x5000;
    std::map<uintptr_t, std::pair<SMixerDevices, UINT>> open;
};

SMixerHandles& MixerHandles()
{
    static platform::Immortal<SMixerHandles> s_handles;
    return *s_handles;
}

// The mixer an object names: an open handle (MIXER_OBJECTF_HMIXER) or a mixer id.
MMRESULT Resolve(CModel& m, HMIXEROBJ hObject, DWORD fdw, SMixerDevices* pDevices, UINT* pnId)
{
    const DWORD nType = fdw & MIXER_OBJECTF_TYPEMASK;
    const uintptr_t nValue = reinterpret_cast<uintptr_t>(hObject);
    if (nType == MIXER_OBJECTF_HMIXER) {
        auto it = MixerHandles().open.find(nValue);
        if (it == MixerHandles().open.end()) return MMSYSERR_INVALHANDLE;
        *pDevices = it->second.first;
        *pnId = it->second.second;
        return pDevices->Live() ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER;
    }
    if (nType != MIXER_OBJECTF_MIXER) return MMSYSERR_INVALFLAG;
    if (nValue > 0xFFFF) return MMSYSERR_BADDEVICEID;
    *pnId = static_cast<UINT>(nValue);
    *pDevices = DevicesOf(m, *pnId);
    return pDevices->Any() ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
}

// The index of a wave handle's endpoint among its family's devices.
MMRESULT WaveIndex(CModel& m, HMIXEROBJ hObject, DWORD fdw, UINT* pnId)
{
    const DWORD nType = fdw & MIXER_OBJECTF_TYPEMASK;
    if ((fdw & MIXER_OBJECTF_HANDLE) == 0) return MMSYSERR_INVALFLAG;
    const bool bIn = nType == MIXER_OBJECTF_HWAVEIN;
    auto* p = static_cast<CEndpoint*>(bIn ? platform::WaveInEndpoint(static_cast<HWAVEIN>(hObject))
                                          : platform::WaveOutEndpoint(static_cast<HWAVEOUT>(hObject)));
    if (!p) return MMSYSERR_INVALHANDLE;
    std::vector<CEndpoint*> list = m.Devices(bIn ? EFlow::Capture : EFlow::Render);
    auto it = std::find(list.begin(), list.end(), p);
    if (it == list.end()) return MMSYSERR_NODRIVER;
    *pnId = static_cast<UINT>(it - list.begin());
    return MMSYSERR_NOERROR;
}

struct SFound {
    const SLineView* pLine = nullptr;
    const SControlView* pControl = nullptr;
};

SFound FindControl(const SMixerView& view, DWORD nControlId)
{
    SFound f;
    std::vector<const SLineView*> lines;
    for (const SLineView& d : view.destinations) {
        lines.push_back(&d);
        for (const SLineView& s : d.sources) lines.push_back(&s);
    }
    for (const SLineView* l : lines)
        for (const SControlView& c : l->controls)
            if (c.control.dwControlID == nControlId) return SFound{l, &c};
    return f;
}

const SLineView* FindLine(const SMixerView& view, DWORD nLineId)
{
    for (const SLineView& d : view.destinations) {
        if (d.line.dwLineID == nLineId) return &d;
        for (const SLineView& s : d.sources)
            if (s.line.dwLineID == nLineId) return &s;
    }
    return nullptr;
}

int64_t Now() { return platform::ClockNow100ns(); }

// A control's value in mixer units: volume 0..65535, booleans 0/1.
DWORD ReadControl(CModel& m, const SControlView& c)
{
    const float f = m.GetValue(c.bind);
    switch (c.control.dwControlType) {
    case MIXERCONTROL_CONTROLTYPE_VOLUME: return static_cast<DWORD>(std::lround(f * 65535.0f));
    case MIXERCONTROL_CONTROLTYPE_ONOFF: return c.pBoost && f > c.pBoost->fBoostMinDb ? 1 : 0;
    default: return f != 0.0f ? 1 : 0;
    }
}

void WriteControl(CModel& m, const SControlView& c, DWORD nValue)
{
    switch (c.control.dwControlType) {
    case MIXERCONTROL_CONTROLTYPE_VOLUME:
        m.SetValue(c.bind, static_cast<float>(std::min<DWORD>(nValue, 65535)) / 65535.0f, Now());
        return;
    case MIXERCONTROL_CONTROLTYPE_ONOFF: {
        // The boost switch sets the step multiple nearest to +20 dB, or the minimum.
        const SInputDesc& in = *c.pBoost;
        float fDb = in.fBoostMinDb;
        if (nValue) {
            fDb = in.fBoostStepDb > 0 ? in.fBoostStepDb * std::floor((in.fBoostStepDb / 2 + 20) / in.fBoostStepDb)
                                      : in.fBoostMaxDb;
            fDb = std::min(std::max(fDb, in.fBoostMinDb), in.fBoostMaxDb);
        }
        m.SetValue(c.bind, fDb, Now());
        return;
    }
    default: m.SetValue(c.bind, nValue ? 1.0f : 0.0f, Now());
    }
}

} // namespace

UINT mixerGetNumDevs()
{
    SModelLock l;
    return static_cast<UINT>(std::max(l.m.Devices(EFlow::Capture).size(), l.m.Devices(EFlow::Render).size()));
}

MMRESULT mixerOpen(HMIXER* phMixer, UINT_PTR nMixerId, DWORD_PTR nCallback, DWORD_PTR, DWORD fdwOpen)
{
    SModelLock l;
    int32_t nCode;
    if (l.m.Fails("mixerOpen", &nCode)) return static_cast<MMRESULT>(nCode);
    if (!phMixer) return MMSYSERR_INVALPARAM;
    *phMixer = nullptr;
    if ((fdwOpen & CALLBACK_TYPEMASK) != CALLBACK_NULL || nCallback) return MMSYSERR_INVALFLAG;
    UINT nId = 0;
    const DWORD nType = fdwOpen & MIXER_OBJECTF_TYPEMASK;
    if (nType == MIXER_OBJECTF_MIXER) {
        if (nMixerId > 0xFFFF) return MMSYSERR_BADDEVICEID;
        nId = static_cast<UINT>(nMixerId);
    } else if (nType == MIXER_OBJECTF_HWAVEIN || nType == MIXER_OBJECTF_HWAVEOUT) {
        if (MMRESULT r = WaveIndex(l.m, reinterpret_cast<HMIXEROBJ>(nMixerId), fdwOpen, &nId)) return r;
    } else {
        return MMSYSERR_INVALFLAG;
    }
    SMixerDevices d = DevicesOf(l.m, nId);
    if (!d.Any()) return MMSYSERR_BADDEVICEID;
    SMixerHandles& h = MixerHandles();
    const uintptr_t nHandle = h.nNext;
    h.nNext += 0x10;
    h.open[nHandle] = {d, nId};
    *phMixer = reinterpret_cast<HMIXER>(nHandle);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER hMixer)
{
    SModelLock l;
    int32_t nCode;
    if (l.m.Fails("mixerClose", &nCode)) return static_cast<MMRESULT>(nCode);
    return MixerHandles().open.erase(reinterpret_cast<uintptr_t>(hMixer)) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT mixerGetID(HMIXEROBJ hObject, UINT* pnMixerId, DWORD fdwId)
{
    SModelLock l;
    int32_t nCode;
    if (l.m.Fails("mixerGetID", &nCode)) return static_cast<MMRESULT>(nCode);
    if (!pnMixerId) return MMSYSERR_INVALPARAM;
    const DWORD nType = fdwId & MIXER_OBJECTF_TYPEMASK;
    if (nType == MIXER_OBJECTF_HWAVEIN || nType == MIXER_OBJECTF_HWAVEOUT) return WaveIndex(l.m, hObject, fdwId, pnMixerId);
    SMixerDevices d;
    return Resolve(l.m, hObject, fdwId, &d, pnMixerId);
}

MMRESULT mixerGetDevCapsW(UINT_PTR nMixerId, MIXERCAPSW* pCaps, UINT cbCaps)
{
    SModelLock l;
    int32_t nCode;
    if (l.m.Fails("mixerGetDevCapsW", &nCode)) return static_cast<MMRESULT>(nCode);
    if (!pCaps || cbCaps != sizeof(MIXERCAPSW)) return MMSYSERR_INVALPARAM;
    SMixerDevices d;
    UINT nId = 0;
    const bool bHandle = MixerHandles().open.count(nMixerId) != 0;
    if (MMRESULT r = Resolve(l.m, reinterpret_cast<HMIXEROBJ>(nMixerId),
                             bHandle ? MIXER_OBJECTF_HMIXER : MIXER_OBJECTF_MIXER, &d, &nId))
        return r;
    *pCaps = BuildView(d, nId).caps;
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineInfoW(HMIXEROBJ hObject, MIXERLINEW* pLine, DWORD fdwInfo)
{
    SModelLock l;
    int32_t nCode;
    if (l.m.Fails("mixerGetLineInfoW", &nCode)) return static_cast<MMRESULT>(nCode);
    if (!pLine || pLine->cbStruct != sizeof(MIXERLINEW)) return MMSYSERR_INVALPARAM;
    SMixerDevices d;
    UINT nId = 0;
    if (MMRESULT r = Resolve(l.m, hObject, fdwInfo, &d, &nId)) return r;
    const SMixerView view = BuildView(d, nId);
    const SLineView* pFound = nullptr;
    switch (fdwInfo & MIXER_GETLINEINFOF_QUERYMASK) {
    case MIXER_GETLINEINFOF_DESTINATION:
        if (pLine->dwDestination >= view.destinations.size()) return MMSYSERR_INVALPARAM;
        pFound = &view.destinations[pLine->dwDestination];
        break;
    case MIXER_GETLINEINFOF_SOURCE:
        if (pLine->dwDestination >= view.destinations.size() ||
            pLine->dwSource >= view.destinations[pLine->dwDestination].sources.size())
            return MMSYSERR_INVALPARAM;
        pFound = &view.destinations[pLine->dwDestination].sources[pLine->dwSource];
        break;
    case MIXER_GETLINEINFOF_COMPONENTTYPE:
        for (const SLineView& dst : view.destinations)
            if (!pFound && dst.line.dwComponentType == pLine->dwComponentType) pFound = &dst;
        if (!pFound) return MIXERR_INVALLINE;
        break;
    default: return MMSYSERR_INVALFLAG;
    }
    *pLine = pFound->line;
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineControlsW(HMIXEROBJ hObject, MIXERLINECONTROLSW* pControls, DWORD fdwControls)
{
    SModelLock l;
    int32_t nCode;
    if (l.m.Fails("mixerGetLineControlsW", &nCode)) return static_cast<MMRESULT>(nCode);
    if (!pControls || pControls->cbStruct != sizeof(MIXERLINECONTROLSW) ||
        pControls->cbmxctrl != sizeof(MIXERCONTROLW) || !pControls->pamxctrl)
        return MMSYSERR_INVALPARAM;
    SMixerDevices d;
    UINT nId = 0;
    if (MMRESULT r = Resolve(l.m, hObject, fdwControls, &d, &nId)) return r;
    const SMixerView view = BuildView(d, nId);
    switch (fdwControls & MIXER_GETLINECONTROLSF_QUERYMASK) {
    case MIXER_GETLINECONTROLSF_ALL: {
        const SLineView* pLine = FindLine(view, pControls->dwLineID);
        if (!pLine) return MIXERR_INVALLINE;
        if (pControls->cControls != pLine->controls.size() || pLine->controls.empty()) return MMSYSERR_INVALPARAM;
        for (size_t i = 0; i < pLine->controls.size(); ++i) pControls->pamxctrl[i] = pLine->controls[i].control;
        return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYTYPE: {
        const SLineView* pLine = FindLine(view, pControls->dwLineID);
        if (!pLine) return MIXERR_INVALLINE;
        if (pControls->cControls != 1) return MMSYSERR_INVALPARAM;
        for (const SControlView& c : pLine->controls)
            if (c.control.dwControlType == pControls->dwControlType) {
                pControls->pamxctrl[0] = c.control;
                return MMSYSERR_NOERROR;
            }
        return MIXERR_INVALCONTROL;
    }
    default: return MMSYSERR_INVALFLAG;
    }
}

namespace {

// Checks a details record against its control; the number of value records it holds.
MMRESULT CheckDetails(const MIXERCONTROLDETAILS* pDetails, const SControlView& c, size_t nRecordSize,
                      size_t* pnRecords)
{
    const DWORD nItems = c.control.cMultipleItems;
    if (pDetails->cbDetails != nRecordSize || !pDetails->paDetails || pDetails->cChannels < 1 ||
        pDetails->cChannels > 2 || pDetails->cMultipleItems != nItems)
        return MMSYSERR_INVALPARAM;
    *pnRecords = static_cast<size_t>(pDetails->cChannels) * std::max<DWORD>(nItems, 1);
    return MMSYSERR_NOERROR;
}

} // namespace

MMRESULT mixerGetControlDetailsW(HMIXEROBJ hObject, MIXERCONTROLDETAILS* pDetails, DWORD fdwDetails)
{
    SModelLock l;
    int32_t nCode;
    if (l.m.Fails("mixerGetControlDetailsW", &nCode)) return static_cast<MMRESULT>(nCode);
    if (!pDetails || pDetails->cbStruct != sizeof(MIXERCONTROLDETAILS)) return MMSYSERR_INVALPARAM;
    SMixerDevices d;
    UINT nId = 0;
    if (MMRESULT r = Resolve(l.m, hObject, fdwDetails, &d, &nId)) return r;
    const SMixerView view = BuildView(d, nId);
    const SFound f = FindControl(view, pDetails->dwControlID);
    if (!f.pControl) return MIXERR_INVALCONTROL;
    const SControlView& c = *f.pControl;
    size_t nRecords = 0;
    switch (fdwDetails & MIXER_GETCONTROLDETAILSF_QUERYMASK) {
    case MIXER_GETCONTROLDETAILSF_VALUE: {
        if (MMRESULT r = CheckDetails(pDetails, c, sizeof(MIXERCONTROLDETAILS_UNSIGNED), &nRecords)) return r;
        auto* pValues = static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(pDetails->paDetails);
        if (c.pMux) {
            for (size_t i = 0; i < nRecords; ++i)
                pValues[i].dwValue = static_cast<int>(i % c.items.size()) == c.pMux->m_nMuxSel ? 1 : 0;
        } else {
            const DWORD nValue = ReadControl(l.m, c);
            for (size_t i = 0; i < nRecords; ++i) pValues[i].dwValue = nValue;
        }
        return MMSYSERR_NOERROR;
    }
    case MIXER_GETCONTROLDETAILSF_LISTTEXT: {
        if (!c.pMux) return MMSYSERR_INVALPARAM;
        if (MMRESULT r = CheckDetails(pDetails, c, sizeof(MIXERCONTROLDETAILS_LISTTEXTW), &nRecords)) return r;
        auto* pTexts = static_cast<MIXERCONTROLDETAILS_LISTTEXTW*>(pDetails->paDetails);
        for (size_t i = 0; i < nRecords; ++i) {
            const auto& item = c.items[i % c.items.size()];
            pTexts[i] = MIXERCONTROLDETAILS_LISTTEXTW{};
            pTexts[i].dwParam1 = item.first;
            pTexts[i].dwParam2 = 0;
            CopyName(pTexts[i].szName, item.second.c_str());
        }
        return MMSYSERR_NOERROR;
    }
    default: return MMSYSERR_INVALFLAG;
    }
}

MMRESULT mixerSetControlDetails(HMIXEROBJ hObject, MIXERCONTROLDETAILS* pDetails, DWORD fdwDetails)
{
    SModelLock l;
    int32_t nCode;
    if (l.m.Fails("mixerSetControlDetails", &nCode)) return static_cast<MMRESULT>(nCode);
    if (!pDetails || pDetails->cbStruct != sizeof(MIXERCONTROLDETAILS)) return MMSYSERR_INVALPARAM;
    if ((fdwDetails & MIXER_GETCONTROLDETAILSF_QUERYMASK) != MIXER_SETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
    SMixerDevices d;
    UINT nId = 0;
    if (MMRESULT r = Resolve(l.m, hObject, fdwDetails, &d, &nId)) return r;
    const SMixerView view = BuildView(d, nId);
    const SFound f = FindControl(view, pDetails->dwControlID);
    if (!f.pControl) return MIXERR_INVALCONTROL;
    size_t nRecords = 0;
    if (MMRESULT r = CheckDetails(pDetails, *f.pControl, sizeof(MIXERCONTROLDETAILS_UNSIGNED), &nRecords)) return r;
    const auto* pValues = static_cast<const MIXERCONTROLDETAILS_UNSIGNED*>(pDetails->paDetails);
    if (f.pControl->pMux) {
        // A MUX records exactly one input: the first item set.
        for (size_t i = 0; i < f.pControl->items.size(); ++i)
            if (pValues[i].dwValue) {
                SEndpointLock endpointLock(f.pControl->pMux); // what the endpoint records
                f.pControl->pMux->m_nMuxSel = static_cast<int>(i);
                return MMSYSERR_NOERROR;
            }
        return MIXERR_INVALVALUE;
    }
    WriteControl(l.m, *f.pControl, pValues[0].dwValue);
    return MMSYSERR_NOERROR;
}
