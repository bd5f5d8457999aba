/*
 * Simulates a sound system: cards, their part graphs, render and capture endpoints, and the thread
 * that drives them. Time becomes frame counts: RunTo brings a render endpoint up to a moment by
 * pulling from its streams, mixing them, applying the gain and writing the result to the WAV file
 * and the loopback ring, which capture reads through CLoopbackFeed. The model's lock guards the
 * lists, an endpoint's lock its streams and values; where both are taken here, the model's comes
 * first. Deliveries to clients run on the driver thread with the model's lock released.
 */
#include "platform/vsound/model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include <sched.h>

#include "platform/win/clock.h"
#include "platform/win/immortal.h"
#include "platform/win/kobject.h"
#include "platform/win/sync.h"
#include "platform/win/system.h"
#include "platform/win/thread.h"

namespace vsound {

bool LoadConfigFile(CModel& model); // config.cpp

std::u16string EndpointIdFor(EFlow flow, const GUID& guid)
{
    return (flow == EFlow::Render ? u"{0.0.0.00000000}." : u"{0.0.1.00000000}.") + platform::GuidToString(guid);
}

CModel& Model()
{
    static platform::Immortal<CModel> s_model;
    return *s_model;
}

CModel::CModel()
{
    platform::AddClockListener([this] { CatchUpOnClock(); });
}

// ---- Building ---------------------------------------------------------------------------------------------------

SCardDesc DefaultCard(ELayout layout)
{
    SCardDesc card;
    card.layout = layout;
    card.waveInName = u"ZAVO Virtual Audio";
    SInputDesc mic;
    mic.name = u"Microphone";
    mic.bBoost = true;
    SInputDesc line;
    line.name = u"Line In";
    line.nLineType = MIXERLINE_COMPONENTTYPE_SRC_LINE;
    line.jack = KSNODETYPE_LINE_CONNECTOR;
    SInputDesc mix;
    mix.name = u"Stereo Mix";
    mix.nLineType = MIXERLINE_COMPONENTTYPE_SRC_ANALOG;
    mix.jack = KSNODETYPE_LINE_CONNECTOR;
    mix.bLoopback = true;
    // The order counts: on the older layout the first input, here the microphone, is the one whose
    // jack AddCard joins to the shared capture endpoint.
    card.inputs = {mic, line, mix};
    SOutputDesc speakers;
    speakers.name = u"Speakers";
    card.outputs = {speakers};
    return card;
}

void CModel::EnsureBuilt()
{
    if (m_bBuilt) return;
    Build(true);
}

void CModel::Build(bool bReadConfig)
{
    Clear();
    // Set before the configuration is read, so that an EnsureBuilt reached from the loader does
    // not start a second build on top of this one.
    m_bBuilt = true;
    if (bReadConfig && LoadConfigFile(*this)) return;
    AddCard(DefaultCard(platform::GetOsMajorVersion() == 5 ? ELayout::Older : ELayout::Newer));
}

void CModel::Clear()
{
    // Endpoints and cards of the old system stay (small, without their buffers) for the views' objects that still
    // point at them; those find their endpoint gone.
    for (auto& p : m_endpoints) {
        // The endpoint plays up to now while it is still present, because PlayTo gives only
        // silence for one that is not live; then it is marked gone and its buffers are dropped.
        // The object itself only changes lists, so the lock held here stays valid through the
        // move.
        SEndpointLock lock(p.get());
        p->RunTo(platform::ClockNow100ns());
        p->m_bPresent = false;
        p->Retire();
        // A gone endpoint captures nothing: its inputs' feeds (and the WAV files they hold open) go now.
        if (p->m_flow == EFlow::Capture)
            for (int n : p->m_inputs) p->m_pCard->state[static_cast<size_t>(n)].pFeed.reset();
        m_retired.push_back(std::move(p));
    }
    m_endpoints.clear();
    for (auto& c : m_cards) m_retiredCards.push_back(std::move(c));
    m_cards.clear();
    std::memset(m_defaults, 0, sizeof(m_defaults));
    ClearFailures();
}

namespace {

// cbSize 22 is the length of the extensible part after WAVEFORMATEX. For 48000 Hz stereo the block
// is 2 * 4 = 8 bytes and the byte rate 384000. Mask 0x4 is front centre, 0x3 front left and right;
// with more channels the mask is 0, which names no speaker positions.
WAVEFORMATEXTENSIBLE FloatMixFormat(int nRate, int nChannels)
{
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = static_cast<WORD>(nChannels);
    f.Format.nSamplesPerSec = static_cast<DWORD>(nRate);
    f.Format.wBitsPerSample = 32;
    f.Format.nBlockAlign = static_cast<WORD>(nChannels * 4);
    f.Format.nAvgBytesPerSec = static_cast<DWORD>(nRate * nChannels * 4);
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = 32;
    f.dwChannelMask = nChannels == 1 ? 0x4 : (nChannels == 2 ? 0x3 : 0);
    f.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    return f;
}

// Builds a card's part graph. Parts are named by index, because Add may move the vector's storage:
// a reference from operator[] holds only until the next Add, while an index stays good.
class CTopologyBuilder {
public:
    explicit CTopologyBuilder(SCard& card) : m_parts(card.parts) {}
    int Add(bool bConnector, const GUID& subtype, const std::u16string& name)
    {
        SPart part;
        part.bConnector = bConnector;
        part.subtype = subtype;
        part.name = name;
        m_parts.push_back(part);
        return static_cast<int>(m_parts.size()) - 1;
    }
    void Link(int nFrom, int nTo)
    {
        m_parts[static_cast<size_t>(nFrom)].outgoing.push_back(nTo);
        m_parts[static_cast<size_t>(nTo)].incoming.push_back(nFrom);
    }
    void Connect(int a, int b)
    {
        m_parts[static_cast<size_t>(a)].nConnectedTo = b;
        m_parts[static_cast<size_t>(b)].nConnectedTo = a;
    }
    SPart& operator[](int n) { return m_parts[static_cast<size_t>(n)]; }

private:
    std::vector<SPart>& m_parts;
};

void SetVolumeRange(SPart& part, float fMin, float fMax, float fStep)
{
    part.fMinDb = fMin;
    part.fMaxDb = fMax;
    part.fStepDb = fStep;
}

// Capture: jack -> volume -> [AGC] -> [boost] -> [mute] -> connector, the endpoint's connector joined to the jack.
void BuildCaptureChain(CTopologyBuilder& b, SCard& card, CEndpoint* pEndpoint, int nInput, bool bJoin)
{
    const SInputDesc& in = card.desc.inputs[static_cast<size_t>(nInput)];
    const int nJack = b.Add(true, in.jack, in.name);
    const int nVolume = b.Add(false, KSNODETYPE_VOLUME, in.name + u" Volume");
    b[nVolume].volume = {EBind::InputVolume, pEndpoint, nInput};
    SetVolumeRange(b[nVolume], -96.0f, 0.0f, 0.5f);
    b.Link(nJack, nVolume);
    int nLast = nVolume;
    if (in.bAgc) {
        const int nAgc = b.Add(false, KSNODETYPE_AGC, in.name + u" AGC");
        b[nAgc].agc = {EBind::InputAgc, pEndpoint, nInput};
        b.Link(nLast, nAgc);
        nLast = nAgc;
    }
    if (in.bBoost) {
        const int nBoost = b.Add(false, KSNODETYPE_VOLUME, in.boostName);
        b[nBoost].volume = {EBind::InputBoost, pEndpoint, nInput};
        SetVolumeRange(b[nBoost], in.fBoostMinDb, in.fBoostMaxDb, in.fBoostStepDb);
        b.Link(nLast, nBoost);
        nLast = nBoost;
    }
    if (in.bMuteControl) {
        const int nMute = b.Add(false, KSNODETYPE_MUTE, in.name + u" Mute");
        b[nMute].mute = {EBind::InputMute, pEndpoint, nInput};
        b.Link(nLast, nMute);
        nLast = nMute;
    }
    const int nOut = b.Add(true, KSNODETYPE_BRIDGE_PIN, in.name + u" Out");
    b.Link(nLast, nOut);
    // Closes a loop back to the volume, so code that walks the parts cannot count on the graph
    // ending. With nothing after the volume there is no second part for the loop, and the link is
    // left out.
    if (card.desc.bTopologyCycle && nLast != nVolume) b.Link(nLast, nVolume);
    if (bJoin) b.Connect(pEndpoint->m_nConnectorPart, nJack);
}

// Render: connector <- mute <- volume <- SUM <- wave pin, and per input a monitor branch (microphone: jack ->
// volume -> mute; others: jack -> mute).
void BuildRenderChain(CTopologyBuilder& b, SCard& card, CEndpoint* pEndpoint)
{
    // The bindings made here name the render endpoint. The master parts use input -1, as they
    // belong to no input; the monitor parts carry the input's number, through which HolderOf finds
    // the endpoint whose lock guards their values.
    const int nOut = b.Add(true, KSNODETYPE_SPEAKER, pEndpoint->m_name);
    b.Connect(pEndpoint->m_nConnectorPart, nOut);
    const int nMute = b.Add(false, KSNODETYPE_MUTE, u"Master Mute");
    b[nMute].mute = {EBind::EndpointMute, pEndpoint, -1};
    const int nVolume = b.Add(false, KSNODETYPE_VOLUME, u"Master Volume");
    b[nVolume].volume = {EBind::EndpointVolume, pEndpoint, -1};
    SetVolumeRange(b[nVolume], -96.0f, 0.0f, 0.5f);
    const int nSum = b.Add(false, KSNODETYPE_SUM, u"Sum");
    b.Link(nMute, nOut);
    b.Link(nVolume, nMute);
    b.Link(nSum, nVolume);
    b.Link(b.Add(true, KSNODETYPE_WAVE_PIN, u"Wave"), nSum);
    for (size_t i = 0; i < card.desc.inputs.size(); ++i) {
        const SInputDesc& in = card.desc.inputs[i];
        if (in.bLoopback) continue;
        const int nInput = static_cast<int>(i);
        const int nJack = b.Add(true, in.jack, in.name);
        int nLast = nJack;
        if (in.nLineType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) {
            const int nMonVolume = b.Add(false, KSNODETYPE_VOLUME, in.name + u" Volume");
            b[nMonVolume].volume = {EBind::MonitorVolume, pEndpoint, nInput};
            SetVolumeRange(b[nMonVolume], -96.0f, 0.0f, 0.5f);
            b.Link(nLast, nMonVolume);
            nLast = nMonVolume;
        }
        const int nMonMute = b.Add(false, KSNODETYPE_MUTE, in.name + u" Mute");
        b[nMonMute].mute = {EBind::MonitorMute, pEndpoint, nInput};
        b.Link(nLast, nMonMute);
        b.Link(nMonMute, nSum);
    }
}

} // namespace

// Later steps rely on earlier ones: a chain joins the connector part made with its endpoint, and a
// loopback feed needs the render endpoint it listens to. Returns the card's index in m_cards.
int CModel::AddCard(const SCardDesc& desc)
{
    auto pCard = std::make_unique<SCard>();
    pCard->desc = desc;
    pCard->state.resize(desc.inputs.size());
    SCard& card = *pCard;
    m_cards.push_back(std::move(pCard));
    const int nCard = static_cast<int>(m_cards.size()) - 1;

    auto newEndpoint = [&](EFlow flow, const std::u16string& name) {
        auto p = std::make_unique<CEndpoint>();
        p->m_flow = flow;
        p->m_name = name;
        // Clear leaves the serial running, so the endpoints of a rebuilt system get new GUIDs and
        // ids, and an id kept from before does not match them. The GUID's second field holds the
        // flow, its third the card's index.
        ++m_nSerial;
        p->m_guid = GUID{0x7A560000u + m_nSerial, static_cast<uint16_t>(flow == EFlow::Render ? 0 : 1),
                         static_cast<uint16_t>(nCard), {0x9C, 0x3B, 0x5A, 0x56, 0x00, 0x00, 0x00, 0x01}};
        p->m_id = EndpointIdFor(flow, p->m_guid);
        p->m_pCard = &card;
        p->m_mix = FloatMixFormat(desc.nMixRate, desc.nMixChannels);
        CEndpoint* pRaw = p.get();
        card.endpoints.push_back(pRaw);
        m_endpoints.push_back(std::move(p));
        return pRaw;
    };

    CTopologyBuilder b(card);
    std::vector<CEndpoint*> renders;
    for (const SOutputDesc& out : desc.outputs) {
        CEndpoint* p = newEndpoint(EFlow::Render, out.name);
        p->m_wavPath = out.wavPath;
        p->m_nConnectorPart = b.Add(true, KSNODETYPE_BRIDGE_PIN, out.name);
        renders.push_back(p);
    }
    if (desc.layout == ELayout::Newer) {
        for (size_t i = 0; i < desc.inputs.size(); ++i) {
            CEndpoint* p = newEndpoint(EFlow::Capture, desc.inputs[i].name);
            p->m_inputs = {static_cast<int>(i)};
            p->m_nConnectorPart = b.Add(true, KSNODETYPE_BRIDGE_PIN, desc.inputs[i].name);
            BuildCaptureChain(b, card, p, static_cast<int>(i), true);
        }
    } else if (!desc.inputs.empty()) {
        CEndpoint* p = newEndpoint(EFlow::Capture, OlderCaptureName(desc));
        p->m_nConnectorPart = b.Add(true, KSNODETYPE_BRIDGE_PIN, p->m_name);
        for (size_t i = 0; i < desc.inputs.size(); ++i) {
            p->m_inputs.push_back(static_cast<int>(i));
            BuildCaptureChain(b, card, p, static_cast<int>(i), i == 0);
        }
    }
    for (CEndpoint* p : renders) BuildRenderChain(b, card, p);
    for (size_t i = 0; i < desc.inputs.size(); ++i) {
        const bool bLoop = desc.inputs[i].bLoopback && !renders.empty();
        card.state[i].pFeed = bLoop ? std::make_shared<CLoopbackFeed>(renders.front()) : MakeGenerator(EGenerator::Silence);
        // SEndpointLock reads m_pLoopSource to decide whether it must take a second lock, so the
        // link is set here, before the loop below first locks the endpoint.
        if (bLoop) card.InputHolder(static_cast<int>(i))->m_pLoopSource = renders.front();
    }
    for (CEndpoint* p : card.endpoints) {
        {
            SEndpointLock lock(p);
            p->OpenWav(platform::ClockNow100ns());
        }
        if (p->HasWav()) StartDriver(); // the file follows wall time also while nothing plays
        Notify(SNotice{ENotice::Added, p->m_id});
        const int nFlow = static_cast<int>(p->m_flow);
        // The first endpoint of each flow gets all three roles; endpoints added later find them
        // taken and change nothing.
        for (int r = 0; r < 3; ++r)
            if (!m_defaults[nFlow][r]) SetDefault(p, static_cast<ERole>(r));
    }
    return nCard;
}

// An endpoint that is not present counts as DEVICE_STATE_NOTPRESENT whatever its own state says,
// so it is listed only when the mask asks for that bit. The pointers stay owned by the model.
std::vector<CEndpoint*> CModel::Endpoints(EFlow flow, DWORD nStateMask) const
{
    std::vector<CEndpoint*> list;
    for (const auto& p : m_endpoints) {
        const DWORD nState = p->m_bPresent ? p->m_nState : DEVICE_STATE_NOTPRESENT;
        if (p->m_flow == flow && (nState & nStateMask)) list.push_back(p.get());
    }
    return list;
}

CEndpoint* CModel::Default(EFlow flow, ERole role) const
{
    CEndpoint* p = m_defaults[static_cast<int>(flow)][static_cast<int>(role)];
    // A default that is no longer live gives null; no other endpoint steps in until SetDefault
    // names one.
    return p && p->IsLive() ? p : nullptr;
}

CEndpoint* CModel::FindById(const std::u16string& id) const
{
    for (const auto& p : m_endpoints)
        if (p->m_bPresent && p->m_id == id) return p.get();
    return nullptr;
}

CEndpoint* CModel::FindByGuid(const GUID& guid) const
{
    for (const auto& p : m_endpoints)
        if (p->m_bPresent && p->m_guid == guid) return p.get();
    return nullptr;
}

// Unlike the searches by id and GUID, this one also finds an endpoint that is not present. Where a
// name repeats, the endpoint created first wins.
CEndpoint* CModel::FindByName(const std::u16string& name) const
{
    for (const auto& p : m_endpoints)
        if (p->m_name == name) return p.get();
    return nullptr;
}

int CModel::FindInput(const std::u16string& name, SCard** ppCard) const
{
    for (const auto& c : m_cards)
        for (size_t i = 0; i < c->desc.inputs.size(); ++i)
            if (c->desc.inputs[i].name == name) {
                *ppCard = c.get();
                return static_cast<int>(i);
            }
    return -1;
}

void CModel::SetDefault(CEndpoint* p, ERole role)
{
    const int nFlow = static_cast<int>(p->m_flow);
    if (m_defaults[nFlow][static_cast<int>(role)] == p) return;
    m_defaults[nFlow][static_cast<int>(role)] = p;
    SNotice notice{ENotice::DefaultChanged, p->m_id};
    notice.flow = p->m_flow;
    notice.role = role;
    Notify(notice);
}

// ---- Values -------------------------------------------------------------------------------------------------

namespace {

// On the newer layout an input's volume and mute are its endpoint's; on the older layout the inputs have their own.
// The capture endpoint that records an input holds its state.
SInputState* InputOf(const SBinding& b)
{
    if (!b.pEndpoint || !b.pEndpoint->m_pCard || b.nInput < 0) return nullptr;
    auto& state = b.pEndpoint->m_pCard->state;
    return static_cast<size_t>(b.nInput) < state.size() ? &state[static_cast<size_t>(b.nInput)] : nullptr;
}

// Gives the input behind a newer capture endpoint, so that its endpoint volume and the volume part
// in its chain are one value. A render endpoint or an older capture endpoint gives null, and its
// own m_fVolume and m_bMuted are used.
SInputState* CaptureEndpointInput(CEndpoint* p)
{
    if (p->m_flow != EFlow::Capture || p->Older() || p->m_inputs.empty()) return nullptr;
    return &p->m_pCard->state[static_cast<size_t>(p->m_inputs[0])];
}

} // namespace

// Tells whose lock guards a value. A monitor binding names the render endpoint, but its value sits
// in the input's state, so the holder is the capture endpoint that records the input. The wave
// values belong to the card and have no holder, so SHolderLock locks nothing for them.
CEndpoint* CModel::HolderOf(const SBinding& b)
{
    if (!b.pEndpoint) return nullptr;
    switch (b.kind) {
    case EBind::EndpointVolume:
    case EBind::EndpointMute: return b.pEndpoint;
    case EBind::WaveVolume:
    case EBind::WaveMute:
    case EBind::None: return nullptr;
    default: return b.pEndpoint->m_pCard ? b.pEndpoint->m_pCard->InputHolder(b.nInput) : nullptr;
    }
}

namespace {
// The lock of a binding's holder, when it has one.
struct SHolderLock {
    explicit SHolderLock(const SBinding& b)
    {
        if (CEndpoint* p = CModel::HolderOf(b)) m_lock.emplace(p);
    }
    std::optional<SEndpointLock> m_lock;
};
} // namespace

// Switches read as 1 or 0, so one float serves all kinds. The endpoint and wave kinds use
// b.pEndpoint unchecked and need it set; the input and monitor kinds accept a missing input and
// read 0.
float CModel::GetValue(const SBinding& b) const
{
    SHolderLock lock(b);
    CEndpoint* p = b.pEndpoint;
    SInputState* pIn = InputOf(b);
    switch (b.kind) {
    case EBind::EndpointVolume:
        if (SInputState* s = CaptureEndpointInput(p)) return s->fVolume;
        return p->m_fVolume;
    case EBind::EndpointMute:
        if (SInputState* s = CaptureEndpointInput(p)) return s->bMuted ? 1.0f : 0.0f;
        return p->m_bMuted ? 1.0f : 0.0f;
    case EBind::InputVolume: return pIn ? pIn->fVolume : 0.0f;
    case EBind::InputMute: return pIn && pIn->bMuted ? 1.0f : 0.0f;
    case EBind::InputBoost: return pIn ? pIn->fBoostDb : 0.0f;
    case EBind::InputAgc: return pIn && pIn->bAgcOn ? 1.0f : 0.0f;
    case EBind::MonitorVolume: return pIn ? pIn->fMonitorVolume : 0.0f;
    case EBind::MonitorMute: return pIn && pIn->bMonitorMuted ? 1.0f : 0.0f;
    case EBind::WaveVolume: return p->m_pCard->fWaveVolume;
    case EBind::WaveMute: return p->m_pCard->bWaveMuted ? 1.0f : 0.0f;
    case EBind::None: break;
    }
    return 0.0f;
}

void CModel::SetValue(const SBinding& b, float fValue, int64_t nNow)
{
    SHolderLock lock(b);
    CEndpoint* p = b.pEndpoint;
    SInputState* pIn = InputOf(b);
    const bool bOn = fValue != 0.0f;
    // Levels are held to 0 .. 1: 1.5 becomes 1 and -0.2 becomes 0. A NaN becomes 0 as well,
    // because max keeps its first argument when the comparison fails.
    const float fScalar = std::min(1.0f, std::max(0.0f, fValue));
    switch (b.kind) {
    case EBind::EndpointVolume:
    case EBind::EndpointMute:
        if (SInputState* s = CaptureEndpointInput(p)) {
            if (b.kind == EBind::EndpointVolume) {
                s->fVolume = fScalar;
            } else {
                s->bMuted = bOn;
            }
            return;
        }
        // Frames up to now are mixed with the old value before it changes; otherwise the change
        // would reach back to audio from before this moment. The streams' timelines are told
        // afterwards, so that they record the new gain.
        if (p->m_flow == EFlow::Render) p->RunTo(nNow);
        if (b.kind == EBind::EndpointVolume) {
            p->m_fVolume = fScalar;
        } else {
            p->m_bMuted = bOn;
        }
        p->NoteGainChange(nNow);
        return;
    case EBind::InputVolume:
        if (pIn) pIn->fVolume = fScalar;
        return;
    case EBind::InputMute:
        if (pIn) pIn->bMuted = bOn;
        return;
    case EBind::InputBoost:
        // The boost is in decibels, not a level of 0 .. 1, so it is stored as given.
        if (pIn) pIn->fBoostDb = fValue;
        return;
    case EBind::InputAgc:
        if (pIn) pIn->bAgcOn = bOn;
        return;
    case EBind::MonitorVolume:
        if (pIn) pIn->fMonitorVolume = fScalar;
        return;
    case EBind::MonitorMute:
        if (pIn) pIn->bMonitorMuted = bOn;
        return;
    case EBind::WaveVolume: p->m_pCard->fWaveVolume = fScalar; return;
    case EBind::WaveMute: p->m_pCard->bWaveMuted = bOn; return;
    case EBind::None: return;
    }
}

// ---- Failure injection --------------------------------------------------------------------------------------

bool CModel::Fails(const char* pOp, int32_t* pnCode)
{
    if (!m_bAnyFailure.load(std::memory_order_acquire)) return false;
    std::unique_lock<std::mutex> lock(m_failureLock);
    auto it = m_failures.find(pOp);
    if (it == m_failures.end()) return false;
    SFailureState& f = it->second;
    const uint64_t n = ++f.nCalls;
    // Calls are counted from 1. With nFirst 3 and nCount 2, calls 3 and 4 fail and call 5 passes,
    // since 5 >= 3 + 2. With nCount 0 the failures go on from nFirst without an end.
    if (n < f.spec.nFirst || (f.spec.nCount != 0 && n >= f.spec.nFirst + f.spec.nCount)) return false;
    const SFailure spec = f.spec;
    // From here on only the copy in spec is used, since another thread may replace or clear the
    // entry once the mutex is free. On a throw *pnCode is left as it was.
    lock.unlock();
    if (spec.bThrow) throw CStructuredException(pOp);
    *pnCode = spec.nCode;
    return true;
}

void CModel::InjectFailure(const std::string& op, const SFailure& failure)
{
    std::lock_guard<std::mutex> lock(m_failureLock);
    m_failures[op] = SFailureState{failure, 0};
    m_bAnyFailure.store(true, std::memory_order_release);
}

void CModel::ClearFailures()
{
    std::lock_guard<std::mutex> lock(m_failureLock);
    m_failures.clear();
    m_bAnyFailure.store(false, std::memory_order_release);
}

uint64_t CModel::CallCount(const std::string& op)
{
    std::lock_guard<std::mutex> lock(m_failureLock);
    auto it = m_failures.find(op);
    return it == m_failures.end() ? 0 : it->second.nCalls;
}

// ---- Endpoint locks -------------------------------------------------------------------------------------------

namespace {
// Spinning helps only where the holder runs meanwhile on another processor.
bool SpinningHelps()
{
    // Asked once, for the thread that gets here first, and kept: a later change of affinity is not
    // seen. If the call fails the answer is no, and lock goes straight to waiting.
    static const bool s_bHelps = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        return sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 1;
    }();
    return s_bHelps;
}
} // namespace

void CEndpointMutex::lock()
{
    if (kLockStats) ++LockStats().nEndpointTakes;
    // About 50 us of spinning: longer than a chunk's mix, far shorter than a sleep and a wake.
    for (int i = 0; i < 128 && SpinningHelps(); ++i) {
        if (m_mutex.try_lock()) {
            if (kLockStats && i > 0) ++LockStats().nEndpointSpins;
            return;
        }
        for (int k = 0; k < 8; ++k) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    }
    // With statistics on, one more try tells a lock that is free by now from one that must be
    // waited for; if it succeeds the lock is held, and the plain lock below is skipped. Without
    // statistics only that plain lock runs.
    if (kLockStats && !m_mutex.try_lock()) {
        ++LockStats().nEndpointSleeps;
        m_mutex.lock();
        return;
    }
    if (!kLockStats) m_mutex.lock();
}

SLockStats& LockStats()
{
    static platform::Immortal<SLockStats> s_stats;
    return *s_stats;
}

#ifdef ZAVO_VSOUND_LOCK_STATS
namespace {
struct SLockReport {
    ~SLockReport()
    {
        const SLockStats& s = LockStats();
        std::fprintf(stderr,
                     "[vsound] lock statistics: model lock %llu taken, %llu waited; endpoint locks %llu taken, %llu "
                     "spun, %llu slept\n",
                     static_cast<unsigned long long>(s.nModelTakes.load()),
                     static_cast<unsigned long long>(s.nModelWaits.load()),
                     static_cast<unsigned long long>(s.nEndpointTakes.load()),
                     static_cast<unsigned long long>(s.nEndpointSpins.load()),
                     static_cast<unsigned long long>(s.nEndpointSleeps.load()));
    }
} s_lockReport;
} // namespace
#endif

// An endpoint that records a render endpoint needs that one's lock too, because reading the
// loopback runs its mix and reads its ring. The two are taken by address, lower first, so two
// threads that need the same pair cannot each hold one and wait for the other. std::less gives an
// order even for pointers to unrelated objects, where a plain < need not.
SEndpointLock::SEndpointLock(CEndpoint* p)
{
    CEndpoint* pOther = p->m_pLoopSource;
    if (!pOther || pOther == p) {
        m_first = std::unique_lock<CEndpointMutex>(p->m_lock);
        return;
    }
    CEndpoint* pLow = std::less<CEndpoint*>()(p, pOther) ? p : pOther;
    m_first = std::unique_lock<CEndpointMutex>(pLow->m_lock);
    m_second = std::unique_lock<CEndpointMutex>((pLow == p ? pOther : p)->m_lock);
}

CEndpoint* SCard::InputHolder(int nInput) const
{
    for (CEndpoint* p : endpoints)
        if (p->m_flow == EFlow::Capture && std::find(p->m_inputs.begin(), p->m_inputs.end(), nInput) != p->m_inputs.end())
            return p;
    return nullptr;
}

// ---- Capture ------------------------------------------------------------------------------------------------

void CEndpoint::PullCapture(float* pOut, size_t nFrames, int nRate, int nChannels, int64_t nEndTime)
{
    // Sums the recorded inputs into pOut, which starts as silence, so a missing card, a mux
    // selection outside the list or an input without a feed leaves zeros. nEndTime is the moment
    // at which the last frame asked for ends.
    const size_t nSamples = nFrames * static_cast<size_t>(nChannels);
    std::fill(pOut, pOut + nSamples, 0.0f);
    if (!m_pCard) return;
    // On the older layout without a mux, a mute flag counts only for an input that has a mute
    // control; one without it is recorded even with the flag set.
    std::vector<int> recorded;
    if (!Older()) {
        recorded = m_inputs;
    } else if (m_pCard->desc.bMux) {
        if (m_nMuxSel >= 0 && static_cast<size_t>(m_nMuxSel) < m_inputs.size())
            recorded.push_back(m_inputs[static_cast<size_t>(m_nMuxSel)]);
    } else {
        // Without a MUX the card records every input that is not muted.
        for (int n : m_inputs)
            if (!m_pCard->state[static_cast<size_t>(n)].bMuted || !m_pCard->desc.inputs[static_cast<size_t>(n)].bMuteControl)
                recorded.push_back(n);
    }
    std::vector<float> tmp(nSamples);
    for (int n : recorded) {
        SInputState& in = m_pCard->state[static_cast<size_t>(n)];
        if (!in.pFeed) continue;
        // Read on a loopback feed would end at the clock's present time, while ReadUntil ends at
        // nEndTime. Either way the feed is read before the gain is looked at, so a muted input
        // still moves on with time.
        if (auto* pLoop = dynamic_cast<CLoopbackFeed*>(in.pFeed.get())) {
            pLoop->ReadUntil(tmp.data(), nFrames, nRate, nChannels, nEndTime);
        } else {
            in.pFeed->Read(tmp.data(), nFrames, nRate, nChannels);
        }
        // The newer layout's input is its endpoint: its mute silences it. On the older layout a MUX records the
        // selected input whatever its mute, and without one the muted inputs were left out above.
        const float fGain = (!Older() && in.bMuted) ? 0.0f : in.fVolume;
        if (fGain == 1.0f && recorded.size() == 1) {
            std::copy(tmp.begin(), tmp.end(), pOut);
        } else {
            for (size_t i = 0; i < nSamples; ++i) pOut[i] += tmp[i] * fGain;
        }
    }
}

void CLoopbackFeed::Read(float* pOut, size_t nFrames, int nRate, int nChannels)
{
    ReadUntil(pOut, nFrames, nRate, nChannels, platform::ClockNow100ns());
}

void CLoopbackFeed::ReadUntil(float* pOut, size_t nFrames, int nRate, int nChannels, int64_t nEndTime)
{
    // The ring must be filled up to nEndTime before it is read. This runs the render endpoint's
    // mix, so its lock must be held too, as SEndpointLock on the capture endpoint sees to.
    m_pRender->RunTo(nEndTime);
    const int nMixRate = m_pRender->MixRate();
    const int nMixCh = m_pRender->MixChannels();
    // Where these frames played. A reader that keeps up goes on from its last frame (the rate converter keeps its
    // phase); its first read, and one after a stop or a gap in its reads, starts where its frames played.
    const int64_t nMixFrames = (static_cast<int64_t>(nFrames) * nMixRate + nRate / 2) / nRate;
    // For 441 frames at 44100 Hz from a 48000 Hz mix, nMixFrames is (21168000 + 22050) / 44100 =
    // 480, so the read starts 480 mix frames before the ring position of nEndTime.
    const int64_t nStart = m_pRender->LoopPositionAt(nEndTime) - nMixFrames;
    // A difference of up to 10 ms, 480 frames at 48000 Hz, is let pass, so that small rounding
    // errors cause no jumps. INT64_MIN marks a position not set yet and is tested first, since the
    // subtraction could overflow with it.
    if (m_nAt == INT64_MIN || std::abs(m_nAt - nStart) > nMixRate / 100) m_nAt = nStart;
    m_converter.Configure(nMixRate, nRate, nChannels);
    m_frame.resize(static_cast<size_t>(nMixCh));
    m_converter.Run(pOut, nFrames, [&](float* pFrame, size_t) {
        if (m_nAt < 0) {
            std::fill(m_frame.begin(), m_frame.end(), 0.0f);
        } else {
            m_pRender->ReadLoop(static_cast<uint64_t>(m_nAt), m_frame.data(), 1);
        }
        ++m_nAt;
        MapFrame(m_frame.data(), nMixCh, pFrame, nChannels);
    });
}

// ---- Render -------------------------------------------------------------------------------------------------

CRenderStream::CRenderStream(CEndpoint* pEndpoint, const SSampleFormat& format, const WAVEFORMATEX& wfx)
    : m_pEndpoint(pEndpoint), m_format(format), m_wfx(wfx)
{
}

void CRenderStream::Start(int64_t nMixFrame, int nMixRate, int nMixChannels)
{
    m_converter.Configure(m_format.nRate, nMixRate, nMixChannels);
    m_nMixChannels = nMixChannels;
    SkipTo(nMixFrame);
}

// Drops the frames in hand and sets both cursors: m_nMixAt is the next frame to mix, m_nTakenTo
// the end of what was taken from the source, which runs at or ahead of it.
void CRenderStream::SkipTo(int64_t nMixFrame)
{
    m_nMixAt = m_nTakenTo = nMixFrame;
    m_taken.clear();
    m_nTakenAt = 0;
}

// Reads from the source what the mix will need up to nMixEnd. PullsFor counts from m_nMixAt, so
// frames still in hand are subtracted: with an empty accumulator a 44100 Hz stream needs 479 *
// 44100 / 48000 = 440 frames for 480 of the mix, and with 400 in hand only 40 more are read.
void CRenderStream::TakeTo(int64_t nMixEnd)
{
    if (nMixEnd <= m_nTakenTo) return;
    const size_t nCh = static_cast<size_t>(m_format.nChannels);
    const uint64_t nHave = m_taken.size() / nCh - m_nTakenAt;
    const uint64_t nNeed = m_converter.PullsFor(static_cast<uint64_t>(nMixEnd - m_nMixAt));
    // Moved on even when nothing more has to be read, because Settle judges by TakenTo how far the
    // mix may go.
    m_nTakenTo = nMixEnd;
    if (nNeed <= nHave) return;
    const STimeMap map{m_pEndpoint->MixBase(), m_nMixAt, &m_converter, nHave, m_pEndpoint->MixRate(), m_format.nRate};
    Pull(static_cast<size_t>(nNeed - nHave), map);
}

// Takes the cheapest way that fits: a plain copy when rate and channels match, a conversion
// straight from the frames in hand when the channels match or the source is mono, and otherwise a
// mapping to the mix's channels before the conversion. Frames missing from the mapped buffer stay
// silent.
void CRenderStream::MixInto(float* pOut, size_t nFrames)
{
    TakeTo(m_nMixAt + static_cast<int64_t>(nFrames));
    const size_t nCh = static_cast<size_t>(m_format.nChannels);
    const size_t nMixCh = static_cast<size_t>(m_nMixChannels);
    const float* pIn = m_taken.data() + m_nTakenAt * nCh;
    const size_t nHave = m_taken.size() / nCh - m_nTakenAt;
    // Every source frame that the conversion pulls was taken above, a block per chunk.
    const size_t nUsed = static_cast<size_t>(m_converter.PullsFor(nFrames));
    if (nCh == nMixCh && nUsed <= nHave && m_format.nRate == m_pEndpoint->MixRate()) {
        std::copy(pIn, pIn + nFrames * nCh, pOut); // the common case: the stream's frames are the mix's
    } else if ((nCh == nMixCh || nCh == 1) && nUsed <= nHave) {
        m_converter.RunFrom(pIn, static_cast<int>(nCh), pOut, nFrames);
    } else {
        m_mapped.assign(nUsed * nMixCh, 0.0f);
        for (size_t i = 0; i < std::min(nUsed, nHave); ++i)
            MapFrame(pIn + i * nCh, static_cast<int>(nCh), &m_mapped[i * nMixCh], m_nMixChannels);
        m_converter.RunFrom(m_mapped.data(), m_nMixChannels, pOut, nFrames);
    }
    m_nTakenAt += std::min(nUsed, nHave);
    m_nMixAt += static_cast<int64_t>(nFrames);
    // Used frames are not erased on each call: the offset moves on, and the front is cut only when
    // more than half of the buffer is used up, so the cost of moving the rest stays in proportion
    // to the audio played.
    if (m_nTakenAt * nCh >= m_taken.size()) {
        m_taken.clear();
        m_nTakenAt = 0;
    } else if (m_nTakenAt * nCh * 2 > m_taken.size()) {
        m_taken.erase(m_taken.begin(), m_taken.begin() + static_cast<std::ptrdiff_t>(m_nTakenAt * nCh));
        m_nTakenAt = 0;
    }
}

void CRenderStream::Pull(size_t nFrames, const STimeMap& map)
{
    const size_t nAlign = static_cast<size_t>(m_format.BlockAlign());
    const size_t nCh = static_cast<size_t>(m_format.nChannels);
    if (m_raw.size() < nFrames * nAlign) m_raw.resize(nFrames * nAlign);
    // ReadRaw may give fewer frames than asked for; the rest of the block keeps the zeros from the
    // resize below. The bytes are recorded as they were read, before the stream's gain.
    const size_t nGot = ReadRaw(m_raw.data(), nFrames, map);
    Record(m_raw.data(), nGot * nAlign);
    const size_t nAt = m_taken.size();
    m_taken.resize(nAt + nFrames * nCh); // silence after what it played
    float* pOut = m_taken.data() + nAt;
    BytesToFloat(m_raw.data(), nGot * nCh, m_format, pOut);
    // The stream's gain is applied when frames are taken, so a later change does not touch frames
    // already in hand. Channel 1 gets the right gain, the other channels the left one.
    for (size_t i = 0; i < nGot; ++i)
        for (size_t c = 0; c < nCh; ++c) pOut[i * nCh + c] *= (c == 1 ? m_fGainRight : m_fGainLeft);
}

// The collection keeps the latest bytes (a ring once the bound is reached), only while a test asks for it.
void CRenderStream::Record(const uint8_t* p, size_t nBytes)
{
    const size_t nAsked = Model().m_nPlayedLimit.load(std::memory_order_relaxed);
    if (nAsked == 0) {
        if (!m_played.empty()) std::vector<uint8_t>().swap(m_played);
        m_nPlayedStart = 0;
        return;
    }
    const size_t nAlign = static_cast<size_t>(m_format.BlockAlign());
    // The limit is cut to whole frames but holds at least one: at 4 bytes a frame, 10 gives 8 and
    // 3 gives 4.
    const size_t nLimit = std::max(nAsked / nAlign * nAlign, nAlign);
    const size_t nGrow = std::min(nBytes, nLimit > m_played.size() ? nLimit - m_played.size() : 0);
    m_played.insert(m_played.end(), p, p + nGrow);
    p += nGrow;
    nBytes -= nGrow;
    // What no longer fits overwrites the ring from m_nPlayedStart on, in runs that stop at its
    // end, and the bytes lost are counted. With 8 bytes, the start at 4 and 6 to store, 4 go to
    // the end and 2 to the front, which leaves the start at 2.
    while (nBytes > 0) {
        const size_t n = std::min(nBytes, m_played.size() - m_nPlayedStart);
        std::memcpy(&m_played[m_nPlayedStart], p, n);
        m_nPlayedStart = (m_nPlayedStart + n) % m_played.size();
        m_nDropped += n;
        p += n;
        nBytes -= n;
    }
}

// Refreshes the gains that Pull applies and adds a timeline entry when gain or mute differs from
// the last one. The entry includes the endpoint's gain, while m_fGainLeft and m_fGainRight leave
// it out, since Mix applies it to the sum. At 4096 entries the oldest makes room.
void CRenderStream::NoteGain(int64_t nNow)
{
    float fLeft, fRight;
    StreamGains(&fLeft, &fRight);
    m_fGainLeft = fLeft;
    m_fGainRight = fRight;
    const float fEndpoint = m_pEndpoint->EndpointGain();
    const bool bMuted = m_pEndpoint->m_bMuted || m_pEndpoint->m_bSessionMuted;
    STimelineEntry e{nNow, fLeft * fEndpoint, fRight * fEndpoint, bMuted};
    if (!m_timeline.empty()) {
        const STimelineEntry& last = m_timeline.back();
        if (last.fGainLeft == e.fGainLeft && last.fGainRight == e.fGainRight && last.bMuted == e.bMuted) return;
    }
    if (m_timeline.size() >= 4096) m_timeline.erase(m_timeline.begin());
    m_timeline.push_back(e);
}

SPlayedStream CRenderStream::Collection(bool bOpen) const
{
    SPlayedStream s;
    s.format = m_wfx;
    s.bytes.reserve(m_played.size());
    s.bytes.insert(s.bytes.end(), m_played.begin() + static_cast<std::ptrdiff_t>(m_nPlayedStart), m_played.end());
    s.bytes.insert(s.bytes.end(), m_played.begin(), m_played.begin() + static_cast<std::ptrdiff_t>(m_nPlayedStart));
    s.nDroppedBytes = m_nDropped;
    s.timeline = m_timeline;
    s.bOpen = bOpen;
    return s;
}

void CEndpoint::Retire()
{
    m_wav.Close();
    std::vector<float>().swap(m_loop);
    m_closed.clear();
}

void CEndpoint::OpenWav(int64_t nNow)
{
    // What played until now stays in the old file; the mix clock starts here at the latest, so that the new
    // file's first frame is this moment.
    RunTo(nNow);
    m_wav.Close();
    if (m_flow != EFlow::Render || m_wavPath.empty()) return;
    if (!m_wav.Open(m_wavPath, MixRate(), MixChannels(), MixTimeAhead(0))) {
        const std::string line = "[vsound] cannot write " + m_wavPath + "\n";
        OutputDebugStringA(line.c_str());
    }
}

// Audio up to now is mixed in the old format first. Clearing the ring makes PlayTo allocate one of
// the new size, while m_nLoopEnd runs on, so from here the ring's count and m_nMixDone differ;
// LoopPositionAt allows for that.
void CEndpoint::SetMixFormat(const WAVEFORMATEXTENSIBLE& format, int64_t nNow)
{
    RunTo(nNow);
    m_mix = format;
    // Frame counts of the old rate mean nothing at the new one.
    m_nMixBase = nNow;
    m_nMixDone = 0;
    m_loop.clear();
    OpenWav(nNow);
}

// The endpoint plays up to now before the stream joins, so Start gets the frame of this moment and
// the newcomer is not asked for audio from before it. The list holds a plain pointer: a stream
// must be removed before it is destroyed.
void CEndpoint::AddStream(CRenderStream* p, int64_t nNow)
{
    RunTo(nNow);
    m_streams.push_back(p);
    p->Start(m_nMixDone, MixRate(), MixChannels());
    p->NoteGain(nNow);
}

// The stream's last frames are mixed before it leaves. What it played is kept for the 8 streams
// closed last.
void CEndpoint::RemoveStream(CRenderStream* p, int64_t nNow)
{
    RunTo(nNow);
    auto it = std::find(m_streams.begin(), m_streams.end(), p);
    if (it == m_streams.end()) return;
    m_streams.erase(it);
    m_closed.push_back(p->Collection(false));
    if (m_closed.size() > 8) m_closed.pop_front();
}

void CEndpoint::NoteGainChange(int64_t nNow)
{
    for (CRenderStream* p : m_streams) p->NoteGain(nNow);
}

// The time of the frame nAhead after the next one to mix: with 48000 frames done at 48000 Hz,
// nAhead 480 lies 1.01 s after m_nMixBase.
int64_t CEndpoint::MixTimeAhead(int64_t nAhead) const
{
    return m_nMixBase + TicksFor(m_nMixDone + nAhead, MixRate());
}

int64_t CEndpoint::LoopPositionAt(int64_t nTime) const
{
    const int64_t nRingEnd = static_cast<int64_t>(m_nLoopEnd);
    if (m_nMixBase < 0) return nRingEnd;
    // The mix frame of nTime, rounded down also before the mix's first frame.
    const int64_t nTicks = nTime - m_nMixBase;
    const int64_t nRate = MixRate();
    // Integer division cuts towards zero, so a time before the base is rounded by hand: one tick
    // early at 48000 Hz gives -(10047999 / 10000000) = -1 and not 0.
    const int64_t nFrame = nTicks >= 0 ? nTicks * nRate / k100nsPerSecond
                                       : -((-nTicks * nRate + k100nsPerSecond - 1) / k100nsPerSecond);
    // The ring's end corresponds to mix frame m_nMixDone. With the ring's end at 96000, 48000
    // frames mixed and nTime at frame 47520, the position is 95520.
    return nRingEnd - m_nMixDone + nFrame;
}

void CEndpoint::ReadLoop(uint64_t nFrom, float* pOut, size_t nFrames) const
{
    const size_t nCh = static_cast<size_t>(MixChannels());
    const size_t nCap = LoopCapacity();
    for (size_t i = 0; i < nFrames; ++i) {
        const uint64_t n = nFrom + i;
        float* pFrame = pOut + i * nCh;
        // Zeros stand for frames not played yet and for those already overwritten. With a capacity
        // of 96000 and the end at 100000, frames 4000 to 99999 can be read.
        if (nCap == 0 || n >= m_nLoopEnd || n + nCap < m_nLoopEnd) {
            std::fill(pFrame, pFrame + nCh, 0.0f);
        } else {
            const float* pSrc = &m_loop[(n % nCap) * nCh];
            std::copy(pSrc, pSrc + nCh, pFrame);
        }
    }
}

// The first call starts the mix clock: its time becomes frame 0, so nothing is due for the time
// before it.
int64_t CEndpoint::DueFrame(int64_t nNow)
{
    if (m_nMixBase < 0) m_nMixBase = nNow;
    return FramesIn(nNow - m_nMixBase, MixRate());
}

void CEndpoint::RunTo(int64_t nNow)
{
    if (m_flow != EFlow::Render) return;
    PlayTo(DueFrame(nNow));
}

// Takes p's frames up to now but mixes only as far as all streams have delivered, or to about two
// chunks behind now, so one slow stream cannot hold up the others. On an endpoint that is not live
// nothing is taken, and PlayTo moves the cursors on.
void CEndpoint::Settle(CRenderStream* p, int64_t nNow)
{
    if (m_flow != EFlow::Render) return;
    const int64_t nDue = DueFrame(nNow);
    if (!IsLive()) {
        PlayTo(nDue);
        return;
    }
    p->TakeTo(nDue);
    // Chunks of 10 ms on the mix's own grid.
    const int64_t nChunk = std::max(1, MixRate() / 100);
    int64_t nReady = nDue;
    for (CRenderStream* q : m_streams) nReady = std::min(nReady, q->TakenTo());
    // At 48000 Hz with nDue 10000 and the slowest stream at 9000, the bound 10000 - 960 = 9040
    // wins and is cut to the grid at 8640. A mix at 7680 is 960 behind and goes one chunk on, to
    // 8160; one at 4800 goes to 8640 at once. MixInto makes streams that are behind deliver their
    // part.
    const int64_t nEnd = std::max(nReady, nDue - 2 * nChunk) / nChunk * nChunk;
    // One chunk a call while the mix keeps up, so that no call holds the lock long for the others.
    PlayTo(nEnd - m_nMixDone > 2 * nChunk ? nEnd : std::min(nEnd, m_nMixDone + nChunk));
}

void CEndpoint::PlayTo(int64_t nEnd)
{
    if (nEnd <= m_nMixDone) return;
    const size_t nCh = static_cast<size_t>(MixChannels());
    // A removed or inactive endpoint plays nothing (its streams' cursors stand still; it keeps no loopback ring),
    // and neither does one without streams.
    if (IsLive() && m_loop.empty()) m_loop.assign(static_cast<size_t>(MixRate()) * 2 * nCh, 0.0f); // two seconds
    if (m_streams.empty() || !IsLive()) {
        PlaySilence(nEnd - m_nMixDone);
        m_nMixDone = nEnd;
        // Streams on an endpoint that is not live move along, so they do not make up for the lost
        // time when it comes back.
        for (CRenderStream* p : m_streams) p->SkipTo(nEnd);
        return;
    }
    while (m_nMixDone < nEnd) {
        const size_t nChunk = static_cast<size_t>(std::min<int64_t>(nEnd - m_nMixDone, 480));
        Mix(nChunk);
        m_nMixDone += static_cast<int64_t>(nChunk);
    }
}

void CEndpoint::PlaySilence(int64_t nFrames)
{
    const size_t nCh = static_cast<size_t>(MixChannels());
    const uint64_t nCap = LoopCapacity();
    // Silence longer than the ring needs to fill it only once: for 1000000 frames and a capacity
    // of 96000 the end jumps by 904000, and the last 96000 frames are written. Without a ring
    // nFill is 0, so nothing is divided by the zero capacity.
    const uint64_t nFill = std::min<uint64_t>(static_cast<uint64_t>(nFrames), nCap);
    m_nLoopEnd += static_cast<uint64_t>(nFrames) - nFill;
    for (uint64_t i = 0; i < nFill; ++i, ++m_nLoopEnd) std::fill_n(&m_loop[(m_nLoopEnd % nCap) * nCh], nCh, 0.0f);
    if (!m_wav.IsOpen()) return;
    constexpr int64_t kChunkFrames = 4800;
    // The file gets the whole gap, so that it keeps pace with time, but in blocks of 4800 frames,
    // so the buffer of zeros stays small however long the gap is.
    m_zeros.assign(static_cast<size_t>(std::min(nFrames, kChunkFrames)) * nCh, 0);
    for (int64_t nLeft = nFrames; nLeft > 0; nLeft -= kChunkFrames)
        m_wav.Write(m_zeros.data(), static_cast<size_t>(std::min(nLeft, kChunkFrames)) * nCh);
}

// Streams are summed as floats, so a sum beyond the 16-bit range is cut only once, after the
// endpoint's gain. File and ring get these same samples, so a loopback recording follows the
// output's volume. The ring must not be empty here, as its capacity is a divisor; PlayTo allocates
// it first.
void CEndpoint::Mix(size_t nFrames)
{
    const int nCh = MixChannels();
    const size_t nSamples = nFrames * static_cast<size_t>(nCh);
    m_mixBuf.assign(nSamples, 0.0f);
    m_streamBuf.resize(nSamples);
    for (CRenderStream* p : m_streams) {
        p->MixInto(m_streamBuf.data(), nFrames);
        for (size_t i = 0; i < nSamples; ++i) m_mixBuf[i] += m_streamBuf[i];
    }
    const float fGain = EndpointGain();
    m_pcm.resize(nSamples);
    for (size_t i = 0; i < nSamples; ++i) m_pcm[i] = SaturateToInt16(m_mixBuf[i] * fGain);
    if (m_wav.IsOpen()) m_wav.Write(m_pcm.data(), nSamples);
    // Into the loopback ring, in at most two runs.
    const size_t nCap = LoopCapacity();
    for (size_t i = 0; i < nFrames;) {
        // With a capacity of 96000 and the end at 95800 in it, 480 frames go in as 200 and then
        // 280.
        const size_t nAt = static_cast<size_t>(m_nLoopEnd % nCap);
        const size_t n = std::min(nFrames - i, nCap - nAt);
        const int16_t* pSrc = &m_pcm[i * static_cast<size_t>(nCh)];
        std::copy(pSrc, pSrc + n * static_cast<size_t>(nCh), &m_loop[nAt * static_cast<size_t>(nCh)]);
        i += n;
        m_nLoopEnd += n;
    }
}

// ---- Notifications and the driver thread ----------------------------------------------------------------------

void RunDelivery(const SDelivery& d)
{
    // Gives up the event reference that came with the delivery, so it must run only once for each.
    // It is called with no model or endpoint lock held, as the callback may call back into the
    // model.
    if (d.hEvent) {
        SetEvent(d.hEvent);
        platform::kernel::FromHandle(d.hEvent)->Release();
    }
    if (d.pfnCallback) d.pfnCallback(d.hWave, d.nMsg, d.nInstance, d.nParam1, 0);
}

void CModel::Notify(SNotice notice)
{
    if (m_notifyClients.empty()) return;
    m_notices.push_back(std::move(notice));
    WakeDriver();
}

void CModel::AddNotifyClient(void* pClient, std::function<void(const SNotice&)> fnDeliver)
{
    m_notifyClients.push_back(SNotifyClient{pClient, std::move(fnDeliver)});
    StartDriver();
}

bool CModel::RemoveNotifyClient(void* pClient, std::unique_lock<std::recursive_mutex>& lock)
{
    auto it = std::find_if(m_notifyClients.begin(), m_notifyClients.end(),
                           [pClient](const SNotifyClient& c) { return c.pClient == pClient; });
    if (it == m_notifyClients.end()) return false;
    m_notifyClients.erase(it);
    if (m_notifyClients.empty()) m_notices.clear();
    // Waits out a delivery to this client that is under way, so that none is running when the call
    // returns. On the driver thread the call comes from inside a delivery and would wait for
    // itself. The wait releases the recursive lock one level only, so the caller must hold it just
    // once.
    if (!OnDriverThread()) m_changed.wait(lock, [this, pClient] { return m_pDelivering != pClient; });
    return true;
}

void CModel::AddClient(IDriverClient* p)
{
    m_clients.push_back(p);
    StartDriver();
    WakeDriver();
}

// Needs the model's lock, under which the driver thread walks m_clients. A delivery which that
// thread has already taken out runs from its own copy.
void CModel::RemoveClient(IDriverClient* p)
{
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), p), m_clients.end());
    SEndpointLock endpointLock(p->Endpoint());
    // Deliveries that were not run yet release their event references.
    for (const SDelivery& d : p->m_outbox)
        if (d.hEvent) platform::kernel::FromHandle(d.hEvent)->Release();
    p->m_outbox.clear();
}

void CModel::WakeDriver()
{
    if (HANDLE h = m_hWake.load(std::memory_order_acquire)) SetEvent(h);
}

void CModel::WaitNotices(std::unique_lock<std::recursive_mutex>& lock)
{
    if (OnDriverThread() || !m_bDriverStarted) return;
    WakeDriver();
    m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_notices.empty() && !m_pDelivering; });
}

void CModel::StartDriver()
{
    // The event is stored before the thread starts, because DriverLoop waits on it. If the thread
    // cannot be created, the event is withdrawn and closed and m_bDriverStarted stays false, so a
    // later call tries again.
    if (m_bDriverStarted) return;
    HANDLE hWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_hWake.store(hWake, std::memory_order_release);
    try {
        m_driver = std::thread(&CModel::DriverLoop, this);
        m_driverId = m_driver.get_id();
        // The thread serves the process until it ends; it holds no memory of its own while idle.
        m_driver.detach();
        m_bDriverStarted = true;
    } catch (...) {
        m_hWake.store(nullptr);
        CloseHandle(hWake);
    }
}

// Each round fixes one time, nNow, and works until nothing is left to do for it: notices first,
// then deliveries and client events in order of time. It then runs the playing endpoints, marks
// the round as served and sleeps until the next event or a wake. After each outside call the inner
// loop starts over, since the lists may have changed while the lock was free.
void CModel::DriverLoop()
{
    platform::SetCurrentThreadPriority(THREAD_PRIORITY_TIME_CRITICAL);
    platform::kernel::MarkServiceThread();
    platform::MarkPlatformThread();
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    for (;;) {
        m_bServing = true;
        // Read before the clock: a request that arrives during the round has a higher number than
        // the one served, so CatchUpOnClock does not return on a round that used an older time.
        const uint64_t nRequest = m_nRequested;
        const int64_t nNow = platform::ClockNow100ns();
        for (;;) {
            if (!m_notices.empty()) {
                SNotice notice = std::move(m_notices.front());
                m_notices.pop_front();
                // The clients are copied, as the list may change while the lock is released. Each
                // is looked up again before its call, and its function is copied too, so that
                // unregistering does not destroy it while it runs.
                std::vector<void*> clients;
                for (const SNotifyClient& c : m_notifyClients) clients.push_back(c.pClient);
                for (void* pClient : clients) {
                    auto it = std::find_if(m_notifyClients.begin(), m_notifyClients.end(),
                                           [pClient](const SNotifyClient& c) { return c.pClient == pClient; });
                    if (it == m_notifyClients.end()) continue; // unregistered meanwhile
                    auto fnDeliver = it->fnDeliver;
                    m_pDelivering = pClient;
                    lock.unlock();
                    fnDeliver(notice);
                    lock.lock();
                    m_pDelivering = nullptr;
                    m_changed.notify_all();
                }
                continue;
            }
            // The earliest delivery that is due, or the earliest event to run up to. The clients' lists stay as
            // they are under the model's lock; what is in them, under each one's endpoint lock.
            IDriverClient* pOut = nullptr;
            IDriverClient* pRun = nullptr;
            int64_t nOutDue = INT64_MAX, nRunDue = INT64_MAX;
            for (IDriverClient* c : m_clients) {
                SEndpointLock endpointLock(c->Endpoint());
                if (!c->m_outbox.empty() && c->m_outbox.front().nDue < nOutDue) {
                    nOutDue = c->m_outbox.front().nDue;
                    pOut = c;
                }
                const int64_t nNext = c->NextEvent(nNow);
                if (nNext <= nNow && nNext < nRunDue) {
                    nRunDue = nNext;
                    pRun = c;
                }
            }
            // Time order holds across clients: a delivery due at 100 goes before an event at 100
            // or 150, but after one at 90.
            if (pOut && nOutDue <= nRunDue) {
                SDelivery d;
                {
                    SEndpointLock endpointLock(pOut->Endpoint());
                    // The endpoint was unlocked since the scan, so another thread may have emptied
                    // the outbox; the scan is then done again.
                    if (pOut->m_outbox.empty()) continue;
                    d = pOut->m_outbox.front();
                    pOut->m_outbox.erase(pOut->m_outbox.begin());
                }
                lock.unlock();
                RunDelivery(d);
                lock.lock();
                continue;
            }
            if (pRun) {
                SEndpointLock endpointLock(pRun->Endpoint());
                // Runs up to this event only, not to nNow, so that earlier events of other clients
                // keep their turn.
                pRun->RunTo(nRunDue);
                continue;
            }
            break;
        }
        // Render endpoints with streams or a WAV file keep playing (file, loopback) even when nobody asks.
        bool bPlaying = false;
        for (const auto& p : m_endpoints) {
            SEndpointLock endpointLock(p.get());
            if (!p->m_streams.empty() || p->HasWav()) {
                p->RunTo(nNow);
                bPlaying = true;
            }
        }
        bool bMore = !m_notices.empty();
        int64_t nNext = bPlaying ? nNow + 100000 : INT64_MAX;
        for (IDriverClient* c : m_clients) {
            SEndpointLock endpointLock(c->Endpoint());
            bMore = bMore || !c->m_outbox.empty();
            nNext = std::min(nNext, c->NextEvent(nNow));
        }
        if (bMore) continue;
        m_nServed = nRequest;
        m_bServing = false;
        m_changed.notify_all();
        // Rounded up, so that the thread does not wake before the event: 25000 ticks give 34999 /
        // 10000 = 3 ms. The lower bound of 1 ms keeps a time already past from turning the loop
        // into a spin.
        const DWORD nWaitMs = nNext == INT64_MAX ? INFINITE
                                                 : static_cast<DWORD>(std::max<int64_t>(1, (nNext - nNow + 9999) / 10000));
        HANDLE hWake = m_hWake.load();
        lock.unlock();
        WaitForSingleObject(hWake, nWaitMs);
        if (kLockStats && !lock.try_lock()) ++LockStats().nModelWaits;
        if (!lock.owns_lock()) lock.lock();
    }
}

void CModel::CatchUpOnClock()
{
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    // The driver thread must not wait here, as it would wait for its own round. For others the
    // wait below releases the lock so that the round can run, and ends after 10 seconds even if a
    // client's callback blocks.
    if (!m_bDriverStarted || OnDriverThread()) return;
    bool bBusy = !m_notices.empty() || !m_clients.empty();
    for (const auto& p : m_endpoints) {
        SEndpointLock endpointLock(p.get());
        bBusy = bBusy || !p->m_streams.empty() || p->HasWav();
    }
    if (!bBusy) return;
    const uint64_t nRequest = ++m_nRequested;
    WakeDriver();
    m_changed.wait_for(lock, std::chrono::seconds(10), [this, nRequest] { return m_nServed >= nRequest; });
}

} // namespace vsound
