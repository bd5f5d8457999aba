#include "comp/libKXEng/engine/engine.h"

#include <atomic>
#include <cstring>
#include <new>

#include "comp/libKXEng/base/cpu_probe.h"
#include "comp/libKXEng/base/str_pair.h"
#include "comp/libKXEng/engine/engine_guard.h"
#include "comp/libKXEng/engine/engine_log.h"
#include "comp/libKXEng/engine/host_stat.h"

namespace {

constexpr uint32_t kCpuSse = 1u << 25;
constexpr uint32_t kCpuSse2 = 1u << 26;

// The speech codec's inner routines (codebook search, inner product, pitch cross-correlation and the three
// filters with memory) take their SSE paths when the processor has SSE or SSE2. The distribution's codec
// library chooses its code paths when it is built, so the choice is kept here for what it would select.
std::atomic<bool> g_bSpeechCodecSse{false};

void SelectSpeechCodecPaths()
{
    ProbeCpu();
    const uint32_t nEdx = GetCpuFeatureEdx();
    if (nEdx & (kCpuSse | kCpuSse2)) g_bSpeechCodecSse.store(true);
}

// A property record head: size, handler name, index -1, property name.
void FillRecordHead(SP_ENG_PROPERTY* pProp, int32_t nSize, const char* pszHandler, const char* pszName)
{
    pProp->nSize = nSize;
    std::strncpy(pProp->szHandler, pszHandler, SP_ENG_NAME_LEN - 1);
    pProp->nIndex = -1;
    std::strncpy(pProp->szName, pszName, SP_ENG_NAME_LEN - 1);
    pProp->nReserved = 0;
}

} // namespace

CEngine* CEngine::Create()
{
    try {
        std::unique_ptr<CKXTopo> pTopo(new (std::nothrow) CKXTopo());
        return new (std::nothrow) CEngine(std::move(pTopo));
    } catch (const std::bad_alloc&) {
        // The topology's own members could not be allocated: no engine.
        return nullptr;
    }
}

CEngine::CEngine(std::unique_ptr<CKXTopo> pTopo)
{
    SelectSpeechCodecPaths();
    m_pTopo = std::move(pTopo);
    m_spkCtrl.SetTopo(m_pTopo.get());
    m_micCtrl.SetTopo(m_pTopo.get());
    if (m_pTopo) m_pTopo->SetEventSink(this);
}

CEngine::~CEngine()
{
    m_spkCtrl.SetTopo(nullptr);
    m_micCtrl.SetTopo(nullptr);
    m_pTopo.reset();
}

bool CEngine::SpeechCodecSsePaths() { return g_bSpeechCodecSse.load(); }

template <class R, class F>
R CEngine::Call(EngineEntry entry, R nMissing, F&& fnCall)
{
    CEngineGate gate(m_lock, entry);
    if (gate.Refused()) return FailureAs<R>(RES_FAIL);
    if (!m_pTopo) return nMissing;
    return Guarded<R>([&] { return static_cast<R>(fnCall(*m_pTopo)); });
}

template <class F>
int32_t CEngine::CallLogged(EngineEntry entry, const char* pszCall, F&& fnCall)
{
    CEngineGate gate(m_lock, entry);
    if (gate.Refused()) return RES_FAIL;
    if (!m_pTopo) return RES_NULLPOINTER;
    return LogTopoFailure(Guarded<int32_t>([&] { return fnCall(*m_pTopo); }), pszCall);
}

template <class F>
int32_t CEngine::Receive(const char* pszCall, F&& fnCall)
{
    if (!m_pTopo) return RES_NULLPOINTER;
    if (!m_pTopo->IsRunning()) return RES_OK;
    return LogTopoFailure(Guarded<int32_t>([&] { return fnCall(*m_pTopo); }), pszCall);
}

int32_t CEngine::Init()
{
    return CallLogged(EngineEntry::Lifecycle, "m_pTopo->Init()", [](CKXTopo& t) { return t.Init(); });
}

int32_t CEngine::Uninit()
{
    return CallLogged(EngineEntry::Lifecycle, "m_pTopo->Uninit()", [](CKXTopo& t) { return t.Uninit(); });
}

int32_t CEngine::Start()
{
    return CallLogged(EngineEntry::Lifecycle, "m_pTopo->Start()", [](CKXTopo& t) { return t.Start(); });
}

int32_t CEngine::Stop()
{
    return CallLogged(EngineEntry::Lifecycle, "m_pTopo->Stop()", [](CKXTopo& t) { return t.Stop(); });
}

int32_t CEngine::GetSpeakerControl(CSpeakerControl** ppCtrl)
{
    if (!ppCtrl) return RES_NULLPOINTER;
    *ppCtrl = &m_spkCtrl;
    return RES_OK;
}

int32_t CEngine::GetMicControl(CMicControl** ppCtrl)
{
    if (!ppCtrl) return RES_NULLPOINTER;
    *ppCtrl = &m_micCtrl;
    return RES_OK;
}

int32_t CEngine::SetEventHandler(CEngineEventHandler* pHandler)
{
    m_pHandler.store(pHandler);
    return RES_OK;
}

int32_t CEngine::SetNetworkSink(CNetworkSink* pSink)
{
    return CallLogged(EngineEntry::Call, "m_pTopo->SetNetworkSink(pSink)",
                      [&](CKXTopo& t) { return t.SetNetworkSink(pSink); });
}

int32_t CEngine::ReceiveNetPacket(const uint8_t* buf, int32_t nLen, int32_t nUIDLo, int32_t nUIDHi)
{
    return Receive("m_pTopo->ReceiveNetPacket(buf, nLen, nUIDLo, nUIDHi)",
                   [&](CKXTopo& t) { return t.ReceiveNetPacket(buf, nLen, nUIDLo, nUIDHi); });
}

int32_t CEngine::ReceiveNetPacket(const uint8_t* buf, int32_t nLen, int32_t nType)
{
    return Receive("m_pTopo->ReceiveNetPacket(buf, nLen, nType)",
                   [&](CKXTopo& t) { return t.ReceiveNetPacket(buf, nLen, nType); });
}

int32_t CEngine::ReceiveEOS(int32_t nUIDLo, int32_t nUIDHi)
{
    return Receive("m_pTopo->ReceiveEOS(nUIDLo, nUIDHi)", [&](CKXTopo& t) { return t.ReceiveEOS(nUIDLo, nUIDHi); });
}

int32_t CEngine::ReceiveEOS(uint32_t nUID)
{
    return Receive("m_pTopo->ReceiveEOS(nUID)", [&](CKXTopo& t) { return t.ReceiveEOS(nUID); });
}

int32_t CEngine::SetUserID(uint32_t uUID)
{
    return CallLogged(EngineEntry::Call, "m_pTopo->SetUserID(uUID)", [&](CKXTopo& t) { return t.SetUserID(uUID); });
}

int32_t CEngine::EnableMic(bool bEnable)
{
    return CallLogged(EngineEntry::Call, "m_pTopo->EnableMic(bEnable)",
                      [&](CKXTopo& t) { return t.EnableMic(bEnable); });
}

bool CEngine::IsMicEnabled()
{
    return Call(EngineEntry::Call, false, [](CKXTopo& t) { return t.IsMicEnabled(); });
}

int32_t CEngine::EnableSpeaker(bool bEnable)
{
    return CallLogged(EngineEntry::Call, "m_pTopo->EnableSpeaker(bEnable)",
                      [&](CKXTopo& t) { return t.EnableSpeaker(bEnable); });
}

bool CEngine::IsSpeakerEnabled()
{
    return Call(EngineEntry::Call, false, [](CKXTopo& t) { return t.IsSpeakerEnabled(); });
}

int32_t CEngine::EnableVad(bool bEnable)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [&](CKXTopo& t) { return t.EnableVad(bEnable); });
}

bool CEngine::IsVadEnabled()
{
    return Call(EngineEntry::Call, false, [](CKXTopo& t) { return t.IsVadEnabled(); });
}

int32_t CEngine::EnableAgc(bool bEnable)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [&](CKXTopo& t) { return t.EnableAgc(bEnable); });
}

bool CEngine::IsAgcEnabled()
{
    return Call(EngineEntry::Call, false, [](CKXTopo& t) { return t.IsAgcEnabled(); });
}

int32_t CEngine::EnableNs(bool bEnable)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [&](CKXTopo& t) { return t.EnableNs(bEnable); });
}

bool CEngine::IsNsEnabled()
{
    return Call(EngineEntry::Call, false, [](CKXTopo& t) { return t.IsNsEnabled(); });
}

bool CEngine::IsMicDeviceRunning()
{
    return Call(EngineEntry::Call, false, [](CKXTopo& t) { return t.IsMicDeviceRunning(); });
}

bool CEngine::IsSpeakerDeviceRunning()
{
    return Call(EngineEntry::Call, false, [](CKXTopo& t) { return t.IsSpeakerDeviceRunning(); });
}

int32_t CEngine::SideState(bool (CKXTopo::*pfnEnabled)(), bool (CKXTopo::*pfnRunning)())
{
    return Call(EngineEntry::Call, 3, [&](CKXTopo& t) {
        if (!t.IsRunning()) return 3;
        if (!(t.*pfnEnabled)()) return 1;
        return (t.*pfnRunning)() ? 0 : 2;
    });
}

int32_t CEngine::GetMicState() { return SideState(&CKXTopo::IsMicEnabled, &CKXTopo::IsMicDeviceRunning); }

int32_t CEngine::GetSpeakerState()
{
    return SideState(&CKXTopo::IsSpeakerEnabled, &CKXTopo::IsSpeakerDeviceRunning);
}

int32_t CEngine::UseHookBgSource(bool bUse)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [&](CKXTopo& t) { return t.UseHookBgSource(bUse); });
}

int32_t CEngine::QueryHookInfo(void* pInfo)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [&](CKXTopo& t) { return t.QueryHookInfo(pInfo); });
}

int32_t CEngine::UseExtraBgSource(bool bUse)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [&](CKXTopo& t) { return t.UseExtraBgSource(bUse); });
}

int32_t CEngine::CheckBgMusicDevice()
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [](CKXTopo& t) { return t.CheckBgMusicDevice(); });
}

int32_t CEngine::IsHookSourceOn()
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [](CKXTopo& t) { return t.IsHookSourceOn(); });
}

int32_t CEngine::EnableBgMusic(bool bEnable)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [&](CKXTopo& t) { return t.EnableBgMusic(bEnable); });
}

int32_t CEngine::GetHookCommunicateID(int32_t* pnId)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [&](CKXTopo& t) { return t.GetHookCommunicateID(pnId); });
}

int32_t CEngine::GetBgMusicState()
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [](CKXTopo& t) { return t.GetBgMusicState(); });
}

int32_t CEngine::SetStreamFormat(int32_t nSampleRate, int32_t nChannels)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER,
                [&](CKXTopo& t) { return t.SetStreamFormat(nSampleRate, nChannels); });
}

int32_t CEngine::RegisterDeviceChangeSink(CDeviceChangeSink* pSink)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [&](CKXTopo& t) { return t.RegisterDeviceChangeSink(pSink); });
}

int32_t CEngine::UnregisterDeviceChangeSink()
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [](CKXTopo& t) { return t.UnregisterDeviceChangeSink(); });
}

int32_t CEngine::SetFEC(int32_t nIgnored, int32_t nMode, int32_t nCount, int32_t nBack)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER,
                [&](CKXTopo& t) { return t.SetFEC(nIgnored, nMode, nCount, nBack); });
}

int32_t CEngine::SetPacketDuration(int32_t nMs)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [&](CKXTopo& t) { return t.SetPacketDuration(nMs); });
}

int32_t CEngine::SetProperty(const SP_ENG_PROPERTY* p)
{
    return CallLogged(EngineEntry::Call, "m_pTopo->GetCtx()->SetProperty(p)",
                      [&](CKXTopo& t) { return t.GetCtx()->SetProperty(p); });
}

int32_t CEngine::GetCallStat(void* pReport)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [&](CKXTopo& t) { return t.GetCallStat(pReport); });
}

int32_t CEngine::GetCallStatAndRestart(void* pReport)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [&](CKXTopo& t) { return t.GetCallStatAndRestart(pReport); });
}

int32_t CEngine::SetDumpSwitch(const char* pszHandler, const char* pszName, bool bEnable)
{
    SP_ENG_PROPERTY prop{};
    FillRecordHead(&prop, SP_ENG_PROPERTY_SIZE, pszHandler, pszName);
    prop.bValue = bEnable ? 1 : 0;
    return SetProperty(&prop);
}

int32_t CEngine::EnableInputDump(bool bEnable) { return SetDumpSwitch("prep", "EnableInputDump", bEnable); }

int32_t CEngine::EnableOutputDump(bool bEnable) { return SetDumpSwitch("mix", "EnableOutputDump", bEnable); }

int32_t CEngine::EnableDataDump(bool bEnable) { return SetDumpSwitch("prep", "EnableDataDump", bEnable); }

int32_t CEngine::SetDumpPath(const char16_t* pszPath)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [&](CKXTopo& t) {
        if (!pszPath) return RES_NULLPOINTER;
        const CStrPair path{std::u16string_view(pszPath)};
        if (path.Result() != RES_OK) return path.Result();
        return t.GetCtx()->SetDumpPath(path.Narrow());
    });
}

int32_t CEngine::SetupOutputDump(const char16_t* pszDir, const char16_t* pszPrefix, const char16_t* pszSuffix)
{
    return CallLogged(EngineEntry::Call, "m_pTopo->GetCtx()->SetProperty(p)", [&](CKXTopo& t) {
        if (!pszDir || !pszPrefix || !pszSuffix) return RES_NULLPOINTER;
        // The strings' allocation failure is the guard's out of memory.
        SP_ENG_PROPERTY_DUMP prop;
        static_cast<SP_ENG_PROPERTY&>(prop) = SP_ENG_PROPERTY{};
        FillRecordHead(&prop, SP_ENG_PROPERTY_DUMP_SIZE, "mix", "SetupOutputDump");
        prop.strDir = pszDir;
        prop.strPrefix = pszPrefix;
        prop.strSuffix = pszSuffix;
        return t.GetCtx()->SetProperty(&prop);
    });
}

int32_t CEngine::SetCodec(int32_t nCodec, bool bAuto)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [&](CKXTopo& t) { return t.SetCodec(nCodec, bAuto); });
}

int32_t CEngine::SetBitRate(int32_t nBitRate, bool bDefault)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [&](CKXTopo& t) { return t.SetBitRate(nBitRate, bDefault); });
}

int32_t CEngine::GetStat(void* pStat)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER,
                [&](CKXTopo& t) {
                    if (!pStat) return RES_NULLPOINTER;
                    SP_ENG_STAT own{};
                    const int32_t nResult = t.GetStat(&own);
                    WriteHostStat(own, static_cast<SP_ENG_STAT*>(pStat));
                    return nResult;
                });
}

int32_t CEngine::ReservedOpA(int32_t nA, double dB, int32_t nC, double dD)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [&](CKXTopo& t) { return t.ReservedOpA(nA, dB, nC, dD); });
}

int32_t CEngine::SetJitterDelay(int32_t nDefaultMS, int32_t nMinMS, int32_t nMaxMS)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER,
                [&](CKXTopo& t) { return t.SetJitterDelay(nDefaultMS, nMinMS, nMaxMS); });
}

int32_t CEngine::ReservedOpB(double dA)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [&](CKXTopo& t) { return t.ReservedOpB(dA); });
}

int32_t CEngine::ReservedOpC(int32_t nA)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [&](CKXTopo& t) { return t.ReservedOpC(nA); });
}

int32_t CEngine::ReservedOpD(int32_t nA)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [&](CKXTopo& t) { return t.ReservedOpD(nA); });
}

int32_t CEngine::SetJitterWindow(int32_t nMs)
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [&](CKXTopo& t) { return t.SetJitterWindow(nMs); });
}

int32_t CEngine::GetRenderStat(void* pStat)
{
    Call(EngineEntry::Call, RES_OK, [&](CKXTopo& t) { return t.GetRenderStat(pStat); });
    return RES_OK;
}

int32_t CEngine::ResetOldJitterStat()
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [](CKXTopo& t) { return t.ResetOldJitterStat(); });
}

int32_t CEngine::ResetRenderStat()
{
    return Call(EngineEntry::Call, RES_NULLPOINTER, [](CKXTopo& t) { return t.ResetRenderStat(); });
}

int32_t CEngine::SetRecordPath(const char16_t* strPath, const char16_t* strPrefix, const char16_t* strSurfix)
{
    return CallLogged(EngineEntry::Call, "m_pTopo->SetRecordPath(strPath, strPrefix, strSurfix)",
                      [&](CKXTopo& t) { return t.SetRecordPath(strPath, strPrefix, strSurfix); });
}

int32_t CEngine::StartRecorder()
{
    return CallLogged(EngineEntry::Call, "m_pTopo->StartRecorder()", [](CKXTopo& t) { return t.StartRecorder(); });
}

int32_t CEngine::StopRecorder()
{
    return CallLogged(EngineEntry::Call, "m_pTopo->StopRecorder()", [](CKXTopo& t) { return t.StopRecorder(); });
}

int32_t CEngine::CheckInputDevice()
{
    return CallLogged(EngineEntry::Call, "m_pTopo->CheckInputDevice()",
                      [](CKXTopo& t) { return t.CheckInputDevice(); });
}

int32_t CEngine::CheckOutputDevice()
{
    return CallLogged(EngineEntry::Call, "m_pTopo->CheckOutputDevice()",
                      [](CKXTopo& t) { return t.CheckOutputDevice(); });
}

int32_t CEngine::PlayTestSound(const uint8_t* buf, int32_t nLen)
{
    return CallLogged(EngineEntry::Call, "m_pTopo->PlayTestSound(buf, nLen)",
                      [&](CKXTopo& t) { return t.PlayTestSound(buf, nLen); });
}

int32_t CEngine::StopTestSound()
{
    return CallLogged(EngineEntry::Call, "m_pTopo->StopTestSound()", [](CKXTopo& t) { return t.StopTestSound(); });
}

int32_t CEngine::EnableLoopRender(bool bLoop)
{
    return CallLogged(EngineEntry::Call, "m_pTopo->EnableLoopRender(bLoop)",
                      [&](CKXTopo& t) { return t.EnableLoopRender(bLoop); });
}

int32_t CEngine::Invoke(int32_t nCmd, int32_t nParam1, int32_t nParam2, void* pOutput)
{
    return CallLogged(EngineEntry::Call, "m_pTopo->Invoke(nCmd, nParam1, nParam2, pOutput)",
                      [&](CKXTopo& t) { return t.Invoke(nCmd, nParam1, nParam2, pOutput); });
}

int32_t CEngine::OnEvent(int32_t nCode, int32_t nValue1, int32_t nValue2)
{
    int32_t nHostCode;
    if (nCode >= 3 && nCode <= 8) {
        nHostCode = nCode;
    } else if (nCode == 1000) {
        nHostCode = 2;
    } else if (nCode == 3000) {
        nHostCode = 1;
    } else {
        return RES_OK;
    }
    CEngineEventHandler* pHandler = m_pHandler.load();
    if (!pHandler) return RES_NULLPOINTER;
    CHostCallbackScope inCallback;
    return pHandler->OnEvent(nHostCode, nValue1, nValue2);
}
