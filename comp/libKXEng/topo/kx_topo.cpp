#include "comp/libKXEng/topo/kx_topo.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "comp/libKXEng/buffers/strm_type.h"
#include "comp/libKXEng/topo/kx_creator.h"
#include "devices/registry/dev_registry.h"
#include "devices/win/device_notification.h"
#include "devices/win/win_in_cap.h"
#include "comp/libKXEng/buffers/ref_holder.h"

CKXTopo::CKXTopo()
{
    ResetStat();
    m_nCreateResult = CreateNodes();
    if (m_pVad) m_bKeptVad = m_pVad->IsVadEnabled();
}

CKXTopo::CKXTopo(NoNodes) { ResetStat(); }

CKXTopo::~CKXTopo()
{
    // The host's device-change sink may go with this topology: its client must not call it afterwards.
    UnregisterDeviceChangeSink();
    Stop();
    Uninit();
    DeleteNodes();
}

int32_t CKXTopo::CreateNodes()
{
    try {
        m_pNetSrc = MakeNode<CNetSrc>();
        if (!m_pNetSrc) return RES_OUTOFMEMORY;
        m_pNetSink = MakeNode<CNetSink>();
        if (!m_pNetSink) return RES_OUTOFMEMORY;
        m_pMix = MakeNode<CMix>();
        if (!m_pMix) return RES_OUTOFMEMORY;
        m_pMix->SetInputCount(kSpeakerCount);

        for (UserChain& chain : m_chains) {
            int32_t nResult = chain.Create();
            if (nResult != RES_OK) return nResult;
        }

        m_pCapture.reset(CreateCaptureDevice());
        if (!m_pCapture) return RES_CREATE_CAPTURE;
        m_pRender = m_chains[0].pRender.get();
        if (!m_pRender) return RES_CREATE_RENDER;

        m_pCaptureMix = MakeNode<CCaptureMix>();
        if (!m_pCaptureMix) return RES_OUTOFMEMORY;

        CAudCapBase* apSources[kMaxExtraSources] = {};
        int32_t nSources = 0;
        bool bOutOfMemory = false;
        try {
            nSources = CreateExtraCapSources(apSources, kMaxExtraSources);
        } catch (const std::bad_alloc&) {
            bOutOfMemory = true;
        }
        // Every source made is owned, whatever the count says (also when the creator gave up half-way); only
        // the counted ones take part.
        for (int32_t i = 0; i < kMaxExtraSources; ++i) m_extraSources[i] = KeepNode(apSources[i]);
        if (bOutOfMemory) return RES_OUTOFMEMORY;
        m_nExtraSources = std::clamp(nSources, 0, kMaxExtraSources);
        for (int32_t i = 0; i < m_nExtraSources; ++i) {
            m_resamplers[i] = MakeNode<CResamplePrep>();
            if (!m_resamplers[i]) return RES_OUTOFMEMORY;
        }
        m_pCaptureMix->SetBackgroundInputCount(m_nExtraSources);
        m_pCaptureMix->SetOutputCount(kSpeakerCount);

        m_pVad = MakeNode<CPrepVad>();
        if (!m_pVad) return RES_OUTOFMEMORY;
        m_pEc = MakeNode<CSpeexEC>();
        if (!m_pEc) return RES_OUTOFMEMORY;
        m_pAutoEnc = MakeNode<CAutoEnc>();
        if (!m_pAutoEnc) return RES_OUTOFMEMORY;

        m_pDmx = MakeNode<CDmx>();
        if (!m_pDmx) return RES_OUTOFMEMORY;
        static_assert(kSpeakerCount <= CDmx::kMaxChannels, "one demultiplexer channel per speaker");
        m_pDmx->SetChannelCount(kSpeakerCount);

        m_pTee = MakeNode<CTee>();
        if (!m_pTee) return RES_OUTOFMEMORY;
        m_pKXEnc = MakeNode<CKXEnc>();
        if (!m_pKXEnc) return RES_OUTOFMEMORY;
        m_pSendConv = MakeNode<CPCMConv>();
        if (!m_pSendConv) return RES_OUTOFMEMORY;
        m_pNs = MakeNode<CSpeexNsEx>();
        if (!m_pNs) return RES_OUTOFMEMORY;
        m_pRec = MakeNode<CRec>();
        if (!m_pRec) return RES_OUTOFMEMORY;

        m_pAgc = MakeNode<CPrepAgc>();
        if (!m_pAgc) return RES_OUTOFMEMORY;
        m_pAgc->EnableAgc(false);
    } catch (const std::bad_alloc&) {
        // A node whose own members ran out of memory while it was built.
        return RES_OUTOFMEMORY;
    }
    return RES_OK;
}

CAudCapBase* CKXTopo::CreateCaptureDevice()
{
    // The registry fills itself from its creator table once per process (DirectSound capture, then waveIn).
    return KeepNode(CreateCapDevice()).release();
}

void CKXTopo::DeleteNodes()
{
    m_pRender = nullptr;
    for (UserChain& chain : m_chains) chain.Destroy();
    m_pNetSrc.reset();
    m_pNetSink.reset();
    m_pMix.reset();
    m_pCapture.reset();
    for (int32_t i = 0; i < kMaxExtraSources; ++i) {
        m_extraSources[i].reset();
        m_resamplers[i].reset();
    }
    m_pCaptureMix.reset();
    m_pVad.reset();
    m_pEc.reset();
    m_pAutoEnc.reset();
    m_pDmx.reset();
    m_pTee.reset();
    m_pKXEnc.reset();
    m_pSendConv.reset();
    m_pNs.reset();
    m_pRec.reset();
    m_pAgc.reset();
}

int32_t CKXTopo::Init()
{
    ResetStat();
    int32_t nResult = CTopo::Init();
    if (nResult != RES_OK) return nResult;
    return LinkGraph();
}

int32_t CKXTopo::Uninit()
{
    // Background music switched on while the graph did not run leaves an extra source capturing on a thread of
    // its own, which reaches the pins that the release takes apart: its capture ends first.
    for (int32_t i = 0; i < m_nExtraSources; ++i) {
        if (CWinInCap* pSource = ExtraSource(i)) pSource->EnableCapture(false);
    }
    return CTopo::Uninit();
}

int32_t CKXTopo::Start()
{
    // A running graph is stopped through this topology's Stop, so that its period closes once.
    Stop();
    const int32_t nResult = CTopo::Start();
    NoteStart(nResult);
    if (nResult == RES_OK) {
        std::array<CJitterEx*, kSpeakerCount> apJitters{};
        for (int32_t i = 0; i < kSpeakerCount; ++i) apJitters[i] = m_chains[i].pJitter.get();
        m_statWin.Start(m_pRender, apJitters.data(), kSpeakerCount, m_pDmx.get());
    }
    return nResult;
}

int32_t CKXTopo::Stop()
{
    // The window reads the nodes: it closes before they stop.
    m_statWin.Stop();
    const bool bWasRunning = IsRunning();
    // The jitter records are read while the nodes still run: a stopped jitter buffer no longer fills its record.
    if (bWasRunning) NoteStop();
    const int32_t nResult = CTopo::Stop();
    // The demultiplexer's record is read after it stopped: its stop closes the occupancy of the streams still
    // active, and the record stays until the next start.
    if (bWasRunning) AddDmxStat();
    return nResult;
}

int32_t CKXTopo::GetCallStat(void* pReport)
{
    return CEngineStat::GetCallStat(static_cast<SP_ENG_CALL_STAT*>(pReport));
}

int32_t CKXTopo::GetCallStatAndRestart(void* pReport)
{
    return CEngineStat::GetCallStatAndRestart(static_cast<SP_ENG_CALL_STAT*>(pReport));
}

int32_t CKXTopo::GetStat(void* pStat) { return GetSpeakerStat(static_cast<SP_ENG_STAT*>(pStat)); }

int32_t CKXTopo::GetStatSpeakerCount() const { return kSpeakerCount; }

bool CKXTopo::FetchJitterStat(int32_t nSpeaker, JitterStat* pStat)
{
    if (nSpeaker < 0 || nSpeaker >= kSpeakerCount || !m_chains[nSpeaker].pJitter) return false;
    m_chains[nSpeaker].pJitter->GetStat(pStat);
    return true;
}

bool CKXTopo::FetchDmxStat(DmxStat* pStat)
{
    if (!m_pDmx) return false;
    m_pDmx->GetStat(pStat);
    return true;
}

int32_t CKXTopo::LinkGraph()
{
    if (m_nCreateResult != RES_OK) return m_nCreateResult;

    CRefHolder<CPCMStrmType> pFront;
    int32_t nResult = CPCMStrmType::Create(pFront.Put(), kFrontRate, kFrontChannels, kFrontBits, kFrontDuration);
    if (nResult != RES_OK) return nResult;
    const CParStrmType* pType = pFront.Get();

    CTopoNode* pNetSrc = AddNode(m_pNetSrc.get());
    CTopoNode* pDmx = AddNode(m_pDmx.get());
    AddNode(m_pTee.get());
    CTopoNode* pCapture = AddNode(m_pCapture.get());
    CTopoNode* pEc = AddNode(m_pEc.get());
    std::array<CTopoNode*, kMaxExtraSources> apSources{};
    std::array<CTopoNode*, kMaxExtraSources> apResamplers{};
    for (int32_t j = 0; j < m_nExtraSources; ++j) {
        apSources[j] = AddNode(m_extraSources[j].get());
        apResamplers[j] = AddNode(m_resamplers[j].get());
    }
    CTopoNode* pCapMix = AddNode(m_pCaptureMix.get());
    CTopoNode* pVad = AddNode(m_pVad.get());
    AddNode(m_pSendConv.get());
    CTopoNode* pAutoEnc = AddNode(m_pAutoEnc.get());
    CTopoNode* pKXEnc = AddNode(m_pKXEnc.get());
    CTopoNode* pNetSink = AddNode(m_pNetSink.get());
    CTopoNode* pNs = AddNode(m_pNs.get());
    CTopoNode* pRec = AddNode(m_pRec.get());
    CTopoNode* pAgc = AddNode(m_pAgc.get());

    bool bFailed = ConnectPin0(pNetSrc, pDmx, nullptr, LINK_MODE_NONE) != RES_OK;
    for (int32_t j = 0; j < kSpeakerCount; ++j) {
        bFailed |= m_chains[j].Connect(this, pDmx, j) != RES_OK;
        if (m_chains[j].pRender) m_chains[j].pRender->SetRecorder(m_pRec.get());
    }
    bFailed |= ConnectPin0(pCapture, pNs, pType, LINK_MODE_NONE) != RES_OK;
    bFailed |= ConnectPin0(pNs, pEc, pType, LINK_MODE_NONE) != RES_OK;
    bFailed |= ConnectPin0(pEc, pCapMix, nullptr, LINK_MODE_NONE) != RES_OK;
    for (int32_t j = 0; j < m_nExtraSources; ++j) {
        bFailed |= ConnectPin0(apSources[j], apResamplers[j], nullptr, LINK_MODE_NONE) != RES_OK;
        bFailed |= Connect(apResamplers[j], 0, pCapMix, j + 1, pType, LINK_MODE_NONE) != RES_OK;
    }
    bFailed |= ConnectPin0(pCapMix, pVad, nullptr, LINK_MODE_NONE) != RES_OK;
    bFailed |= ConnectPin0(pVad, pAgc, nullptr, LINK_MODE_NONE) != RES_OK;
    bFailed |= ConnectPin0(pAgc, pAutoEnc, nullptr, LINK_MODE_NONE) != RES_OK;
    bFailed |= ConnectPin0(pAutoEnc, pKXEnc, nullptr, LINK_MODE_NONE) != RES_OK;
    bFailed |= ConnectPin0(pKXEnc, pNetSink, nullptr, LINK_MODE_NONE) != RES_OK;
    bFailed |= Connect(pCapMix, 1, pRec, 1, nullptr, LINK_MODE_NONE) != RES_OK;
    return bFailed ? RES_BUILD_TOPO : RES_OK;
}

int32_t CKXTopo::GetServerRecord(void* pRecord)
{
    // Word 0: packets the network sink took in; word 1: the speakers reported (at most 4). The four per-speaker
    // blocks of 664 bytes have no layout of their own and stay 0.
    constexpr int32_t kServerRecordSize = 2664;
    constexpr int32_t kServerSpeakers = 4;
    if (!pRecord) return RES_NULLPOINTER;
    std::memset(pRecord, 0, kServerRecordSize);
    int32_t* pWords = static_cast<int32_t*>(pRecord);
    if (m_pNetSink) pWords[0] = m_pNetSink->GetCounters().nIn;
    pWords[1] = std::min(GetStatSpeakerCount(), kServerSpeakers);
    return RES_OK;
}
