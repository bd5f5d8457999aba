// The control surface of vsound.h over the model.
#include <algorithm>
#include <optional>

#include "platform/vsound/model.h"
#include "platform/win/clock.h"

namespace vsound {

namespace {

int64_t Now() { return platform::ClockNow100ns(); }

// Runs f on the endpoint of that name under the model's lock and the endpoint's; the notifications that follow
// are delivered before it returns.
template <class F>
bool WithEndpoint(const std::u16string& name, F&& f)
{
    // Lock order is the model first, then the endpoint.
    SModelLock l;
    CEndpoint* p = l.m.FindByName(name);
    if (!p) return false;
    bool bOk = false;
    {
        // The inner block ends the endpoint's lock before WaitNotices, so the endpoint is not held
        // while notices are delivered.
        SEndpointLock endpointLock(p);
        bOk = f(l.m, p);
    }
    l.m.WaitNotices(l.lock);
    return bOk;
}

// Runs f on the state of the input of that name under the lock of the endpoint that records it.
template <class F>
bool WithInput(const std::u16string& input, F&& f)
{
    SModelLock l;
    SCard* pCard = nullptr;
    const int n = l.m.FindInput(input, &pCard);
    if (n < 0) return false;
    // An input may have no endpoint that records it; then the model's lock alone covers the
    // change.
    CEndpoint* pHolder = pCard->InputHolder(n);
    std::optional<SEndpointLock> endpointLock;
    if (pHolder) endpointLock.emplace(pHolder);
    return f(pCard->state[static_cast<size_t>(n)]);
}

// After an endpoint left or came back: each role's default is the first live endpoint of the flow when the
// chosen one is not live.
void RepairDefaults(CModel& m, EFlow flow)
{
    for (int r = 0; r < 3; ++r) {
        const ERole role = static_cast<ERole>(r);
        // A default that is still live is left alone, so an endpoint that comes back does not take
        // its old role from the one that replaced it.
        if (m.Default(flow, role)) continue;
        // With no live endpoint in the flow the role stays without a default until a later change
        // calls this again.
        std::vector<CEndpoint*> live = m.Devices(flow);
        if (!live.empty()) m.SetDefault(live.front(), role);
    }
}

// Single path for an endpoint's presence and state changes. The caller holds the model's lock and
// the endpoint's, and has already turned away calls that would change nothing.
void ChangeState(CModel& m, CEndpoint* p, bool bPresent, DWORD nState)
{
    const bool bWasPresent = p->m_bPresent;
    // Brings the endpoint up to the present under its old state, so the time before the change is
    // not handled by the new one.
    p->RunTo(Now());
    p->m_bPresent = bPresent;
    p->m_nState = nState;
    if (bWasPresent && !bPresent) {
        // A leaving endpoint reports its state first and its removal second; a returning one
        // reports Added before its state, so listeners know of it by then.
        m.Notify(SNotice{ENotice::StateChanged, p->m_id, DEVICE_STATE_NOTPRESENT});
        m.Notify(SNotice{ENotice::Removed, p->m_id});
    } else if (!bWasPresent && bPresent) {
        m.Notify(SNotice{ENotice::Added, p->m_id});
        m.Notify(SNotice{ENotice::StateChanged, p->m_id, nState});
    } else {
        // Presence is unchanged here, so the state is the whole news.
        m.Notify(SNotice{ENotice::StateChanged, p->m_id, nState});
    }
    // Has to come after the new fields are stored, because the repair asks which endpoints are
    // live now.
    RepairDefaults(m, p->m_flow);
}

} // namespace

void Reset()
{
    std::unique_lock<std::recursive_mutex> lock(Model().Lock());
    Model().Build(false);
    Model().WaitNotices(lock);
}

void Clear()
{
    std::unique_lock<std::recursive_mutex> lock(Model().Lock());
    // Marks the model as built although it is about to be empty; AddCard then fills it from
    // nothing.
    Model().m_bBuilt = true;
    Model().Clear();
}

int AddCard(const SCardDesc& desc)
{
    SModelLock l;
    const int n = l.m.AddCard(desc);
    l.m.WaitNotices(l.lock);
    return n;
}

bool RemoveEndpoint(const std::u16string& name)
{
    return WithEndpoint(name, [](CModel& m, CEndpoint* p) {
        if (!p->m_bPresent) return false;
        // m_nState is passed on unchanged, so ReaddEndpoint brings the endpoint back in the state
        // it left with: a disabled one returns disabled.
        ChangeState(m, p, false, p->m_nState);
        return true;
    });
}

// Depends on FindByName also finding an endpoint that is not present.
bool ReaddEndpoint(const std::u16string& name)
{
    return WithEndpoint(name, [](CModel& m, CEndpoint* p) {
        if (p->m_bPresent) return false;
        ChangeState(m, p, true, p->m_nState);
        return true;
    });
}

bool SetEndpointState(const std::u16string& name, DWORD nState)
{
    // The three states are taken one at a time. DEVICE_STATE_NOTPRESENT is refused, because
    // presence is changed by RemoveEndpoint and ReaddEndpoint.
    if (nState != DEVICE_STATE_ACTIVE && nState != DEVICE_STATE_DISABLED && nState != DEVICE_STATE_UNPLUGGED)
        return false;
    return WithEndpoint(name, [nState](CModel& m, CEndpoint* p) {
        // Setting the state it already has succeeds without a notice.
        if (p->m_nState == nState) return true;
        ChangeState(m, p, p->m_bPresent, nState);
        return true;
    });
}

bool SetDefaultEndpoint(const std::u16string& name, ERole role)
{
    return WithEndpoint(name, [role](CModel& m, CEndpoint* p) {
        // An endpoint that is not live cannot be chosen.
        if (!p->IsLive()) return false;
        m.SetDefault(p, role);
        return true;
    });
}

bool SetEndpointVolume(const std::u16string& name, float fScalar)
{
    return WithEndpoint(name, [fScalar](CModel& m, CEndpoint* p) {
        m.SetValue(SBinding{EBind::EndpointVolume, p, -1}, fScalar, Now());
        return true;
    });
}

bool SetEndpointMute(const std::u16string& name, bool bMute)
{
    return WithEndpoint(name, [bMute](CModel& m, CEndpoint* p) {
        // Mute travels through the same float interface as volume: 1 is muted, 0 is not, and
        // reading treats a nonzero value as muted.
        m.SetValue(SBinding{EBind::EndpointMute, p, -1}, bMute ? 1.0f : 0.0f, Now());
        return true;
    });
}

// Either out-pointer may be null when that value is not wanted.
bool GetEndpointVolume(const std::u16string& name, float* pfScalar, bool* pbMute)
{
    return WithEndpoint(name, [=](CModel& m, CEndpoint* p) {
        if (pfScalar) *pfScalar = m.GetValue(SBinding{EBind::EndpointVolume, p, -1});
        if (pbMute) *pbMute = m.GetValue(SBinding{EBind::EndpointMute, p, -1}) != 0.0f;
        return true;
    });
}

bool SetEndpointName(const std::u16string& name, const std::u16string& newName)
{
    return WithEndpoint(name, [&newName](CModel& m, CEndpoint* p) {
        // Later calls must use the new name. The id is not touched, so a listener can still match
        // the notice to the endpoint.
        p->m_name = newName;
        m.Notify(SNotice{ENotice::PropertyChanged, p->m_id});
        return true;
    });
}

std::u16string EndpointId(const std::u16string& name)
{
    SModelLock l;
    CEndpoint* p = l.m.FindByName(name);
    return p ? p->m_id : std::u16string();
}

// An unknown name gives a zeroed GUID.
GUID EndpointGuid(const std::u16string& name)
{
    SModelLock l;
    CEndpoint* p = l.m.FindByName(name);
    return p ? p->m_guid : GUID{};
}

bool RefusePlainPcm(const std::u16string& name, bool bRefuse)
{
    return WithEndpoint(name, [bRefuse](CModel&, CEndpoint* p) {
        p->m_bRefusePlainPcm = bRefuse;
        return true;
    });
}

bool SetBusy(const std::u16string& name, bool bBusy)
{
    return WithEndpoint(name, [bBusy](CModel&, CEndpoint* p) {
        p->m_bBusy = bBusy;
        return true;
    });
}

bool LoseBuffers(const std::u16string& name)
{
    return WithEndpoint(name, [](CModel&, CEndpoint* p) {
        p->RunTo(Now());
        // A counter instead of a flag, so that two losses in a row remain distinct.
        ++p->m_nLostGeneration;
        return true;
    });
}

bool StickCursors(const std::u16string& name, bool bStuck)
{
    return WithEndpoint(name, [bStuck](CModel&, CEndpoint* p) {
        // Time up to this call runs under the old setting, both when the cursors stick and when
        // they are released.
        p->RunTo(Now());
        p->m_bCursorsStuck = bStuck;
        return true;
    });
}

bool SetMixFormat(const std::u16string& name, const WAVEFORMATEXTENSIBLE& format)
{
    SSampleFormat parsed;
    // The format is checked before a lock is taken, so a bad one is refused whatever the name.
    if (!ParseFormat(&format.Format, &parsed)) return false;
    return WithEndpoint(name, [&format](CModel&, CEndpoint* p) {
        // The mix format cannot change under open streams; they have to be closed first.
        if (!p->m_streams.empty()) return false;
        p->SetMixFormat(format, Now());
        return true;
    });
}

// A null feed stands for silence. If no input has that name, the result is false and the feed
// passed in is released.
bool SetInputFeed(const std::u16string& input, std::shared_ptr<CFeed> pFeed)
{
    // The feed that goes is let go once the lock is left: a WAV file's closes there.
    std::shared_ptr<CFeed> pOld = pFeed ? std::move(pFeed) : MakeGenerator(EGenerator::Silence);
    return WithInput(input, [&pOld](SInputState& in) {
        in.pFeed.swap(pOld);
        return true;
    });
}

// The copy shares the feed with the input: it keeps that feed alive even after SetInputFeed has
// replaced it, while changing the copy's flags leaves the input alone.
bool GetInputState(const std::u16string& input, SInputState* pOut)
{
    return pOut && WithInput(input, [pOut](SInputState& in) {
        *pOut = in;
        return true;
    });
}

bool SetInputMuted(const std::u16string& input, bool bMuted)
{
    return WithInput(input, [bMuted](SInputState& in) {
        in.bMuted = bMuted;
        return true;
    });
}

std::u16string SelectedInput(const std::u16string& captureDevice)
{
    SModelLock l;
    CEndpoint* p = l.m.FindByName(captureDevice);
    if (!p || p->m_flow != EFlow::Capture || p->m_inputs.empty()) return {};
    // m_inputs holds positions in the card's input list, so there are two lookups. With m_inputs
    // {0, 2} and selection 1 the answer is inputs[2]. The newer layout has no selection and uses
    // the first entry; a selection out of range gives an empty name.
    const size_t nSel = p->Older() ? static_cast<size_t>(p->m_nMuxSel) : 0;
    if (nSel >= p->m_inputs.size()) return {};
    return p->m_pCard->desc.inputs[static_cast<size_t>(p->m_inputs[nSel])].name;
}

std::vector<SPlayedStream> PlayedStreams(const std::u16string& name)
{
    SModelLock l;
    std::vector<SPlayedStream> list;
    CEndpoint* p = l.m.FindByName(name);
    if (!p) return list;
    SEndpointLock endpointLock(p);
    // Runs the endpoint to the present first, so the open streams include what has played up to
    // this call. They are listed before the closed ones.
    p->RunTo(Now());
    for (CRenderStream* s : p->m_streams) list.push_back(s->Collection(true));
    list.insert(list.end(), p->m_closed.begin(), p->m_closed.end());
    return list;
}

// An atomic store that does not take the model's lock.
void SetPlayedLimit(size_t nBytes) { Model().m_nPlayedLimit.store(nBytes); }

bool SetRenderWav(const std::u16string& name, const std::string& path)
{
    return WithEndpoint(name, [&path](CModel& m, CEndpoint* p) {
        if (p->m_flow != EFlow::Render) return false;
        p->m_wavPath = path;
        // The result tells that the name is a render endpoint, not that the file could be opened;
        // HasWav decides whether the driver is needed.
        p->OpenWav(Now());
        if (p->HasWav()) m.StartDriver(); // the file follows wall time also while nothing plays
        return true;
    });
}

// The model is built first: building clears the failures.
void InjectFailure(const std::string& op, const SFailure& failure)
{
    SModelLock l;
    l.m.InjectFailure(op, failure);
}

void ClearFailures() { Model().ClearFailures(); }

uint64_t CallCount(const std::string& op) { return Model().CallCount(op); }

} // namespace vsound
