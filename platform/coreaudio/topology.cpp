// Device topologies: an endpoint's topology holds its one connector, which is joined to the card's parts; parts
// are walked through their incoming and outgoing lists, and their controls read and write the model's values.
#include <cmath>
#include <new>
#include <vector>

#include "platform/coreaudio/internal.h"

using vsound::CEndpoint;
using vsound::EBind;
using vsound::NoInterface;
using vsound::SBinding;
using vsound::SCard;
using vsound::SPart;
using vsound::TComObject;

namespace coreaudio {
namespace {

SPart& PartOf(SCard* pCard, int nPart) { return pCard->parts[static_cast<size_t>(nPart)]; }

HRESULT NewPart(SCard* pCard, int nPart, IUnknown* pParent, IPart** ppPart);

// Scalar bindings are shown in decibels on the part's range; the boost is kept in decibels.
bool IsScalar(EBind kind) { return kind != EBind::InputBoost; }

class CVolumeLevel : public TComObject<IAudioVolumeLevel> {
public:
    CVolumeLevel(SCard* pCard, int nPart, IUnknown* pParent) : m_pCard(pCard), m_nPart(nPart), m_parent(pParent) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && (riid == IID_IUnknown || riid == IID_IAudioVolumeLevel))
            return Give(static_cast<IAudioVolumeLevel*>(this), ppv);
        return NoInterface(ppv);
    }
    HRESULT GetLevelRange(UINT nChannel, float* pfMin, float* pfMax, float* pfStep) override
    {
        CA_ENTER("IAudioVolumeLevel::GetLevelRange");
        if (!pfMin || !pfMax || !pfStep) return E_POINTER;
        if (nChannel >= 2) return E_INVALIDARG;
        const SPart& part = PartOf(m_pCard, m_nPart);
        *pfMin = part.fMinDb;
        *pfMax = part.fMaxDb;
        *pfStep = part.fStepDb;
        return S_OK;
    }
    HRESULT GetLevel(UINT nChannel, float* pfLevel) override
    {
        CA_ENTER("IAudioVolumeLevel::GetLevel");
        if (!pfLevel) return E_POINTER;
        if (nChannel >= 2) return E_INVALIDARG;
        const SPart& part = PartOf(m_pCard, m_nPart);
        const float f = l.m.GetValue(part.volume);
        *pfLevel = !IsScalar(part.volume.kind) ? f : (f <= 0.0f ? part.fMinDb : std::max(part.fMinDb, 20.0f * std::log10(f)));
        return S_OK;
    }
    HRESULT SetLevelUniform(float fLevel, const GUID*) override
    {
        CA_ENTER("IAudioVolumeLevel::SetLevelUniform");
        const SPart& part = PartOf(m_pCard, m_nPart);
        if (!(fLevel >= part.fMinDb && fLevel <= part.fMaxDb)) return E_INVALIDARG;
        const float fValue =
            !IsScalar(part.volume.kind) ? fLevel : (fLevel <= part.fMinDb ? 0.0f : std::pow(10.0f, fLevel / 20.0f));
        l.m.SetValue(part.volume, fValue, Now());
        return S_OK;
    }

private:
    SCard* m_pCard;
    int m_nPart;
    CParentRef m_parent;
};

// IAudioMute and IAudioAutoGainControl: a switch on one binding.
template <class I>
class CSwitch : public TComObject<I> {
public:
    CSwitch(SCard* pCard, int nPart, IUnknown* pParent, const GUID& iid, const char* pGetOp, const char* pSetOp)
        : m_pCard(pCard), m_nPart(nPart), m_parent(pParent), m_iid(iid), m_pGetOp(pGetOp), m_pSetOp(pSetOp)
    {
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && (riid == IID_IUnknown || riid == m_iid)) return this->Give(static_cast<I*>(this), ppv);
        return NoInterface(ppv);
    }

protected:
    HRESULT Get(BOOL* pb)
    {
        CA_ENTER(m_pGetOp);
        if (!pb) return E_POINTER;
        *pb = l.m.GetValue(Binding()) != 0.0f ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT Set(BOOL b)
    {
        CA_ENTER(m_pSetOp);
        l.m.SetValue(Binding(), b ? 1.0f : 0.0f, Now());
        return S_OK;
    }

private:
    const SBinding& Binding() const
    {
        const SPart& part = PartOf(m_pCard, m_nPart);
        return m_iid == IID_IAudioMute ? part.mute : part.agc;
    }
    SCard* m_pCard;
    int m_nPart;
    CParentRef m_parent;
    GUID m_iid;
    const char* m_pGetOp;
    const char* m_pSetOp;
};

class CMute : public CSwitch<IAudioMute> {
public:
    CMute(SCard* pCard, int nPart, IUnknown* pParent)
        : CSwitch(pCard, nPart, pParent, IID_IAudioMute, "IAudioMute::GetMute", "IAudioMute::SetMute")
    {
    }
    HRESULT SetMute(BOOL b, const GUID*) override { return Set(b); }
    HRESULT GetMute(BOOL* pb) override { return Get(pb); }
};

class CAgc : public CSwitch<IAudioAutoGainControl> {
public:
    CAgc(SCard* pCard, int nPart, IUnknown* pParent)
        : CSwitch(pCard, nPart, pParent, IID_IAudioAutoGainControl, "IAudioAutoGainControl::GetEnabled",
                  "IAudioAutoGainControl::SetEnabled")
    {
    }
    HRESULT GetEnabled(BOOL* pb) override { return Get(pb); }
    HRESULT SetEnabled(BOOL b, const GUID*) override { return Set(b); }
};

class CPartsList : public TComObject<IPartsList> {
public:
    CPartsList(SCard* pCard, std::vector<int> parts, IUnknown* pParent)
        : m_pCard(pCard), m_parts(std::move(parts)), m_parent(pParent)
    {
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && (riid == IID_IUnknown || riid == IID_IPartsList)) return Give(static_cast<IPartsList*>(this), ppv);
        return NoInterface(ppv);
    }
    HRESULT GetCount(UINT* pnCount) override
    {
        CA_ENTER("IPartsList::GetCount");
        if (!pnCount) return E_POINTER;
        *pnCount = static_cast<UINT>(m_parts.size());
        return S_OK;
    }
    HRESULT GetPart(UINT nIndex, IPart** ppPart) override
    {
        CA_ENTER("IPartsList::GetPart");
        if (!ppPart) return E_POINTER;
        *ppPart = nullptr;
        if (nIndex >= m_parts.size()) return E_INVALIDARG;
        return NewPart(m_pCard, m_parts[nIndex], static_cast<IPartsList*>(this), ppPart);
    }

private:
    SCard* m_pCard;
    std::vector<int> m_parts;
    CParentRef m_parent;
};

// A part; connectors also answer IConnector.
class CPart : public TComObject<IPart, IConnector> {
public:
    CPart(SCard* pCard, int nPart, IUnknown* pParent) : m_pCard(pCard), m_nPart(nPart), m_parent(pParent) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && (riid == IID_IUnknown || riid == IID_IPart)) return Give(static_cast<IPart*>(this), ppv);
        if (ppv && riid == IID_IConnector && Part().bConnector) return Give(static_cast<IConnector*>(this), ppv);
        return NoInterface(ppv);
    }
    HRESULT GetPartType(PartType* pType) override
    {
        CA_ENTER("IPart::GetPartType");
        if (!pType) return E_POINTER;
        *pType = Part().bConnector ? Connector : Subunit;
        return S_OK;
    }
    HRESULT GetSubType(GUID* pSubType) override
    {
        CA_ENTER("IPart::GetSubType");
        if (!pSubType) return E_POINTER;
        *pSubType = Part().subtype;
        return S_OK;
    }
    HRESULT EnumPartsIncoming(IPartsList** ppParts) override
    {
        CA_ENTER("IPart::EnumPartsIncoming");
        return List(Part().incoming, ppParts);
    }
    HRESULT EnumPartsOutgoing(IPartsList** ppParts) override
    {
        CA_ENTER("IPart::EnumPartsOutgoing");
        return List(Part().outgoing, ppParts);
    }
    HRESULT Activate(DWORD, REFIID riid, void** ppv) override
    {
        CA_ENTER("IPart::Activate");
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        const SPart& part = Part();
        IUnknown* pSelf = static_cast<IPart*>(this);
        IUnknown* p = nullptr;
        if (riid == IID_IAudioVolumeLevel && part.volume.kind != EBind::None) {
            p = new (std::nothrow) CVolumeLevel(m_pCard, m_nPart, pSelf);
        } else if (riid == IID_IAudioMute && part.mute.kind != EBind::None) {
            p = new (std::nothrow) CMute(m_pCard, m_nPart, pSelf);
        } else if (riid == IID_IAudioAutoGainControl && part.agc.kind != EBind::None) {
            p = new (std::nothrow) CAgc(m_pCard, m_nPart, pSelf);
        } else {
            return E_NOINTERFACE;
        }
        if (!p) return E_OUTOFMEMORY;
        *ppv = p;
        return S_OK;
    }
    HRESULT GetConnectedTo(IConnector** ppConnector) override
    {
        CA_ENTER("IConnector::GetConnectedTo");
        if (!ppConnector) return E_POINTER;
        *ppConnector = nullptr;
        const int nOther = Part().nConnectedTo;
        if (nOther < 0) return E_NOTFOUND;
        auto* p = new (std::nothrow) CPart(m_pCard, nOther, static_cast<IPart*>(this));
        if (!p) return E_OUTOFMEMORY;
        *ppConnector = p;
        return S_OK;
    }

private:
    const SPart& Part() const { return PartOf(m_pCard, m_nPart); }
    HRESULT List(const std::vector<int>& parts, IPartsList** ppParts)
    {
        if (!ppParts) return E_POINTER;
        *ppParts = nullptr;
        if (parts.empty()) return E_NOTFOUND;
        auto* p = new (std::nothrow) CPartsList(m_pCard, parts, static_cast<IPart*>(this));
        if (!p) return E_OUTOFMEMORY;
        *ppParts = p;
        return S_OK;
    }
    SCard* m_pCard;
    int m_nPart;
    CParentRef m_parent;
};

HRESULT NewPart(SCard* pCard, int nPart, IUnknown* pParent, IPart** ppPart)
{
    auto* p = new (std::nothrow) CPart(pCard, nPart, pParent);
    if (!p) return E_OUTOFMEMORY;
    *ppPart = p;
    return S_OK;
}

class CTopology : public TComObject<IDeviceTopology> {
public:
    CTopology(CEndpoint* p, IUnknown* pParent) : m_pEndpoint(p), m_parent(pParent) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && (riid == IID_IUnknown || riid == IID_IDeviceTopology))
            return Give(static_cast<IDeviceTopology*>(this), ppv);
        return NoInterface(ppv);
    }
    HRESULT GetConnector(UINT nIndex, IConnector** ppConnector) override
    {
        CA_ENTER("IDeviceTopology::GetConnector");
        if (!ppConnector) return E_POINTER;
        *ppConnector = nullptr;
        if (nIndex != 0 || m_pEndpoint->m_nConnectorPart < 0) return E_INVALIDARG;
        auto* p = new (std::nothrow)
            CPart(m_pEndpoint->m_pCard, m_pEndpoint->m_nConnectorPart, static_cast<IDeviceTopology*>(this));
        if (!p) return E_OUTOFMEMORY;
        *ppConnector = p;
        return S_OK;
    }

private:
    CEndpoint* m_pEndpoint;
    CParentRef m_parent;
};

} // namespace

HRESULT MakeTopology(CEndpoint* pEndpoint, IUnknown* pParent, void** ppv)
{
    auto* p = new (std::nothrow) CTopology(pEndpoint, pParent);
    if (!p) return E_OUTOFMEMORY;
    *ppv = static_cast<IDeviceTopology*>(p);
    return S_OK;
}

} // namespace coreaudio
