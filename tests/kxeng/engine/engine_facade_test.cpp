// The engine facade: the answers without a topology, the logged forwarding, event translation, the side
// states, the receive gate and the dump records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comp/libKXEng/base/cpu_probe.h"
#include "comp/libKXEng/base/result.h"
#include "comp/libKXEng/engine/engine.h"
#include "comp/libKXEng/graph/parser_base.h"
#include "comp/libKXEng/graph/property.h"
#include "tests/common/testkit.h"
#include "tests/kxeng/engine/table_topo.h"

namespace {

using testkit::CTableTopo;

// Collects the engine's log lines as the host's log callback receives them, while it lives.
class CLogCapture {
public:
    // The collected lines sit in static storage and outlive a capture, so they are cleared here.
    // This happens before the callback is installed: cleared afterwards, a line that had just
    // arrived could be lost.
    CLogCapture()
    {
        Lines().clear();
        ZAVO_SetLogFunc(&CLogCapture::OnLine);
    }
    // The callback is process-wide, so two captures must not overlap: the one that ends first
    // would also silence the other, and both would share one list of lines.
    ~CLogCapture() { ZAVO_SetLogFunc(nullptr); }
    // Joins the lines without a separator, so the line ends in the expected texts come from the
    // engine's own output. Each UTF-16 unit is cut down to one char, which keeps ASCII text intact
    // and nothing beyond it.
    std::string Joined() const
    {
        std::lock_guard<std::mutex> guard(Mutex());
        std::string text;
        for (const std::u16string& line : Lines()) text += std::string(line.begin(), line.end());
        return text;
    }

private:
    // Static because the host callback is a plain function pointer with no room for an object. The
    // text is copied into the list, so the engine's pointer need not stay valid after the call,
    // and the lock lets lines arrive from several threads.
    static void OnLine(const char16_t* pszLine)
    {
        std::lock_guard<std::mutex> guard(Mutex());
        Lines().emplace_back(pszLine);
    }
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    // A function-local static is built on first use, so it exists by the time a constructor or
    // callback reaches it. Access it under Mutex() while the callback is installed.
    static std::vector<std::u16string>& Lines()
    {
        static std::vector<std::u16string> lines;
        return lines;
    }
};

// One row of the table: a call through the engine's interface and the answer expected. The result
// is widened to int64_t so that slots with different return types share one column.
struct SlotCase {
    const char* pszName;
    std::function<int64_t(CSpeechEngine&)> fnCall;
    int64_t nNoTopo; // the answer without a topology
};

const uint8_t kPacket[4] = {1, 2, 3, 4};
constexpr int64_t kMissing = RES_NULLPOINTER;

std::vector<SlotCase> AllSlots()
{
    // The two control getters fold a second check into their value: the result is OR-ed with 1 if
    // the pointer stayed null, so 0 means success and an object. Watch the exceptions when adding
    // rows: most Is queries answer 0, but IsHookSourceOn answers kMissing; the mic and speaker
    // states answer 3, but GetBgMusicState answers kMissing; GetRenderStat answers 0 where GetStat
    // answers kMissing.
    return {
        {"Init", [](CSpeechEngine& e) { return e.Init(); }, kMissing},
        {"Uninit", [](CSpeechEngine& e) { return e.Uninit(); }, kMissing},
        {"Start", [](CSpeechEngine& e) { return e.Start(); }, kMissing},
        {"Stop", [](CSpeechEngine& e) { return e.Stop(); }, kMissing},
        {"GetSpeakerControl", [](CSpeechEngine& e) { CSpeakerControl* p = nullptr; return e.GetSpeakerControl(&p) | (p ? 0 : 1); }, 0},
        {"GetMicControl", [](CSpeechEngine& e) { CMicControl* p = nullptr; return e.GetMicControl(&p) | (p ? 0 : 1); }, 0},
        {"SetEventHandler", [](CSpeechEngine& e) { return e.SetEventHandler(nullptr); }, 0},
        {"SetNetworkSink", [](CSpeechEngine& e) { return e.SetNetworkSink(nullptr); }, kMissing},
        {"ReceiveNetPacketUser", [](CSpeechEngine& e) { return e.ReceiveNetPacket(kPacket, 4, 1, 2); }, kMissing},
        {"ReceiveNetPacketType", [](CSpeechEngine& e) { return e.ReceiveNetPacket(kPacket, 4, 1); }, kMissing},
        {"ReceiveEOSUser", [](CSpeechEngine& e) { return e.ReceiveEOS(1, 2); }, kMissing},
        {"ReceiveEOSStream", [](CSpeechEngine& e) { return e.ReceiveEOS(7u); }, kMissing},
        {"SetUserID", [](CSpeechEngine& e) { return e.SetUserID(5); }, kMissing},
        {"EnableMic", [](CSpeechEngine& e) { return e.EnableMic(true); }, kMissing},
        {"IsMicEnabled", [](CSpeechEngine& e) { return e.IsMicEnabled(); }, 0},
        {"EnableSpeaker", [](CSpeechEngine& e) { return e.EnableSpeaker(true); }, kMissing},
        {"IsSpeakerEnabled", [](CSpeechEngine& e) { return e.IsSpeakerEnabled(); }, 0},
        {"EnableVad", [](CSpeechEngine& e) { return e.EnableVad(true); }, kMissing},
        {"IsVadEnabled", [](CSpeechEngine& e) { return e.IsVadEnabled(); }, 0},
        {"EnableAgc", [](CSpeechEngine& e) { return e.EnableAgc(true); }, kMissing},
        {"IsAgcEnabled", [](CSpeechEngine& e) { return e.IsAgcEnabled(); }, 0},
        {"EnableNs", [](CSpeechEngine& e) { return e.EnableNs(true); }, kMissing},
        {"IsNsEnabled", [](CSpeechEngine& e) { return e.IsNsEnabled(); }, 0},
        {"IsMicDeviceRunning", [](CSpeechEngine& e) { return e.IsMicDeviceRunning(); }, 0},
        {"IsSpeakerDeviceRunning", [](CSpeechEngine& e) { return e.IsSpeakerDeviceRunning(); }, 0},
        {"GetMicState", [](CSpeechEngine& e) { return e.GetMicState(); }, 3},
        {"GetSpeakerState", [](CSpeechEngine& e) { return e.GetSpeakerState(); }, 3},
        {"UseHookBgSource", [](CSpeechEngine& e) { return e.UseHookBgSource(true); }, kMissing},
        {"QueryHookInfo", [](CSpeechEngine& e) { int32_t a[64] = {}; return e.QueryHookInfo(a); }, kMissing},
        {"UseExtraBgSource", [](CSpeechEngine& e) { return e.UseExtraBgSource(true); }, kMissing},
        {"CheckBgMusicDevice", [](CSpeechEngine& e) { return e.CheckBgMusicDevice(); }, kMissing},
        {"IsHookSourceOn", [](CSpeechEngine& e) { return e.IsHookSourceOn(); }, kMissing},
        {"EnableBgMusic", [](CSpeechEngine& e) { return e.EnableBgMusic(true); }, kMissing},
        {"GetHookCommunicateID", [](CSpeechEngine& e) { int32_t n = 0; return e.GetHookCommunicateID(&n); }, kMissing},
        {"GetBgMusicState", [](CSpeechEngine& e) { return e.GetBgMusicState(); }, kMissing},
        {"SetStreamFormat", [](CSpeechEngine& e) { return e.SetStreamFormat(16000, 2); }, kMissing},
        {"RegisterDeviceChangeSink", [](CSpeechEngine& e) { return e.RegisterDeviceChangeSink(nullptr); }, kMissing},
        {"UnregisterDeviceChangeSink", [](CSpeechEngine& e) { return e.UnregisterDeviceChangeSink(); }, kMissing},
        {"SetFEC", [](CSpeechEngine& e) { return e.SetFEC(0, 1, 2, 1); }, kMissing},
        {"SetPacketDuration", [](CSpeechEngine& e) { return e.SetPacketDuration(40); }, kMissing},
        {"SetProperty", [](CSpeechEngine& e) { SP_ENG_PROPERTY p{}; p.nSize = 536; return e.SetProperty(&p); }, kMissing},
        {"GetCallStat", [](CSpeechEngine& e) { int32_t a[22] = {}; return e.GetCallStat(a); }, kMissing},
        {"GetCallStatAndRestart", [](CSpeechEngine& e) { int32_t a[22] = {}; return e.GetCallStatAndRestart(a); }, kMissing},
        {"EnableInputDump", [](CSpeechEngine& e) { return e.EnableInputDump(true); }, kMissing},
        {"EnableOutputDump", [](CSpeechEngine& e) { return e.EnableOutputDump(true); }, kMissing},
        {"EnableDataDump", [](CSpeechEngine& e) { return e.EnableDataDump(true); }, kMissing},
        {"SetDumpPath", [](CSpeechEngine& e) { return e.SetDumpPath(u"dir"); }, kMissing},
        {"SetupOutputDump", [](CSpeechEngine& e) { return e.SetupOutputDump(u"d", u"p", u"s"); }, kMissing},
        {"SetCodec", [](CSpeechEngine& e) { return e.SetCodec(0x1003, false); }, kMissing},
        {"SetBitRate", [](CSpeechEngine& e) { return e.SetBitRate(32000, false); }, kMissing},
        {"GetStat", [](CSpeechEngine& e) { std::vector<uint8_t> r(2264); return e.GetStat(r.data()); }, kMissing},
        {"ReservedOpA", [](CSpeechEngine& e) { return e.ReservedOpA(1, 2.0, 3, 4.0); }, kMissing},
        {"SetJitterDelay", [](CSpeechEngine& e) { return e.SetJitterDelay(100, 40, 400); }, kMissing},
        {"ReservedOpB", [](CSpeechEngine& e) { return e.ReservedOpB(1.0); }, kMissing},
        {"ReservedOpC", [](CSpeechEngine& e) { return e.ReservedOpC(1); }, kMissing},
        {"ReservedOpD", [](CSpeechEngine& e) { return e.ReservedOpD(1); }, kMissing},
        {"SetJitterWindow", [](CSpeechEngine& e) { return e.SetJitterWindow(20000); }, kMissing},
        {"GetRenderStat", [](CSpeechEngine& e) { std::vector<uint8_t> r(1024); return e.GetRenderStat(r.data()); }, 0},
        {"ResetOldJitterStat", [](CSpeechEngine& e) { return e.ResetOldJitterStat(); }, kMissing},
        {"ResetRenderStat", [](CSpeechEngine& e) { return e.ResetRenderStat(); }, kMissing},
        {"SetRecordPath", [](CSpeechEngine& e) { return e.SetRecordPath(u"a", u"b", u"c"); }, kMissing},
        {"StartRecorder", [](CSpeechEngine& e) { return e.StartRecorder(); }, kMissing},
        {"StopRecorder", [](CSpeechEngine& e) { return e.StopRecorder(); }, kMissing},
        {"CheckInputDevice", [](CSpeechEngine& e) { return e.CheckInputDevice(); }, kMissing},
        {"CheckOutputDevice", [](CSpeechEngine& e) { return e.CheckOutputDevice(); }, kMissing},
        {"PlayTestSound", [](CSpeechEngine& e) { return e.PlayTestSound(kPacket, 4); }, kMissing},
        {"StopTestSound", [](CSpeechEngine& e) { return e.StopTestSound(); }, kMissing},
        {"EnableLoopRender", [](CSpeechEngine& e) { return e.EnableLoopRender(true); }, kMissing},
        {"Invoke", [](CSpeechEngine& e) { return e.Invoke(1, 2, 3, nullptr); }, kMissing},
    };
}

TEST(EngineWithoutTopology, EverySlotAnswersItsColumnValue)
{
    CEngine engine(nullptr);
    const std::vector<SlotCase> slots = AllSlots();
    EXPECT_EQ(slots.size(), 69u); // every slot but the destructor
    CLogCapture log;
    // One engine serves the whole table, so no slot may leave something behind that changes the
    // answer of a later row.
    for (const SlotCase& slot : slots) EXPECT_EQ(slot.fnCall(engine), slot.nNoTopo) << slot.pszName;
    // Although most rows return an error code, nothing may be logged: a missing topology is
    // answered quietly, unlike a failing one, whose logged calls write a line.
    EXPECT_EQ(log.Joined(), "");
}

// The control objects can be had even without a topology; their operations then report the missing
// topology themselves.
TEST(EngineWithoutTopology, ControlObjectsAnswerMissing)
{
    CEngine engine(nullptr);
    CSpeakerControl* pSpk = nullptr;
    CMicControl* pMic = nullptr;
    ASSERT_EQ(engine.GetSpeakerControl(&pSpk), RES_OK);
    ASSERT_EQ(engine.GetMicControl(&pMic), RES_OK);
    EXPECT_EQ(engine.GetSpeakerControl(nullptr), RES_NULLPOINTER);
    EXPECT_EQ(engine.GetMicControl(nullptr), RES_NULLPOINTER);
    // Starts at 7 so that the 0 found below proves the failing call cleared the output, not that
    // it was zero all along.
    int32_t nCnt = 7;
    EXPECT_EQ(pSpk->GetOutDevCnt(&nCnt), RES_NULLPOINTER);
    EXPECT_EQ(nCnt, 0);
    EXPECT_EQ(pSpk->SetOutDevVol(10), RES_NULLPOINTER);
    // Selecting by id is the exception here: it answers RES_FAIL where the neighbouring calls
    // answer RES_NULLPOINTER.
    EXPECT_EQ(pSpk->SelectDeviceById(u"x"), RES_FAIL);
    EXPECT_EQ(pMic->SelCapDev(0), RES_NULLPOINTER);
    EXPECT_EQ(pMic->SetSoftBoostRatio(2.0f), RES_NULLPOINTER);
    SP_ENG_DEV_INFO info;
    // Marks the name so that the check below can tell a cleared name from an untouched one. The
    // last call passes no record at all and must give the same code without writing to it.
    info.strDevName[0] = u'x';
    EXPECT_EQ(pMic->GetCapDevName(0, &info), RES_NULLPOINTER);
    EXPECT_EQ(info.strDevName[0], 0);
    EXPECT_EQ(pMic->GetCapDevName(0, nullptr), RES_NULLPOINTER);
}

// Gives each test a fresh engine over a table topology whose answers and flags the test sets
// directly. The engine owns the topology, and the test keeps a plain pointer to steer it.
class EngineFacade : public ::testing::Test {
protected:
    EngineFacade()
    {
        auto pTopo = std::make_unique<CTableTopo>();
        // The pointer must be taken before the move: after it the local unique_ptr is empty and
        // get() would return null.
        m_pTopo = pTopo.get();
        m_pEngine = std::make_unique<CEngine>(std::move(pTopo));
    }

    // Not owned. It is valid as long as m_pEngine holds the topology, so do not use it after
    // resetting the engine.
    CTableTopo* m_pTopo;
    std::unique_ptr<CEngine> m_pEngine;
};

// Runs each logged slot against a topology that answers with one fixed error, and checks that the
// code comes back as it was and that exactly one line is written.
TEST_F(EngineFacade, FailingTopologyResultsAreLoggedAndReturnedUnchanged)
{
    const int32_t nCode = RES_START_CAPTURE;
    // The first column must match the engine's text to the letter, parameter names included. Stop
    // stands last, after the receive rows, because receive calls get through to the topology, and
    // so to the log, only while the engine runs.
    const std::vector<std::pair<const char*, std::function<int32_t(CSpeechEngine&)>>> logged = {
        {"m_pTopo->Init()", [](CSpeechEngine& e) { return e.Init(); }},
        {"m_pTopo->Uninit()", [](CSpeechEngine& e) { return e.Uninit(); }},
        {"m_pTopo->Start()", [](CSpeechEngine& e) { return e.Start(); }},
        {"m_pTopo->SetNetworkSink(pSink)", [](CSpeechEngine& e) { return e.SetNetworkSink(nullptr); }},
        {"m_pTopo->ReceiveNetPacket(buf, nLen, nUIDLo, nUIDHi)", [](CSpeechEngine& e) { return e.ReceiveNetPacket(kPacket, 4, 1, 2); }},
        {"m_pTopo->ReceiveNetPacket(buf, nLen, nType)", [](CSpeechEngine& e) { return e.ReceiveNetPacket(kPacket, 4, 1); }},
        {"m_pTopo->ReceiveEOS(nUIDLo, nUIDHi)", [](CSpeechEngine& e) { return e.ReceiveEOS(1, 2); }},
        {"m_pTopo->ReceiveEOS(nUID)", [](CSpeechEngine& e) { return e.ReceiveEOS(3u); }},
        {"m_pTopo->SetUserID(uUID)", [](CSpeechEngine& e) { return e.SetUserID(1); }},
        {"m_pTopo->EnableMic(bEnable)", [](CSpeechEngine& e) { return e.EnableMic(true); }},
        {"m_pTopo->EnableSpeaker(bEnable)", [](CSpeechEngine& e) { return e.EnableSpeaker(true); }},
        {"m_pTopo->SetRecordPath(strPath, strPrefix, strSurfix)", [](CSpeechEngine& e) { return e.SetRecordPath(u"a", u"b", u"c"); }},
        {"m_pTopo->StartRecorder()", [](CSpeechEngine& e) { return e.StartRecorder(); }},
        {"m_pTopo->StopRecorder()", [](CSpeechEngine& e) { return e.StopRecorder(); }},
        {"m_pTopo->CheckInputDevice()", [](CSpeechEngine& e) { return e.CheckInputDevice(); }},
        {"m_pTopo->CheckOutputDevice()", [](CSpeechEngine& e) { return e.CheckOutputDevice(); }},
        {"m_pTopo->PlayTestSound(buf, nLen)", [](CSpeechEngine& e) { return e.PlayTestSound(kPacket, 4); }},
        {"m_pTopo->StopTestSound()", [](CSpeechEngine& e) { return e.StopTestSound(); }},
        {"m_pTopo->EnableLoopRender(bLoop)", [](CSpeechEngine& e) { return e.EnableLoopRender(true); }},
        {"m_pTopo->Invoke(nCmd, nParam1, nParam2, pOutput)", [](CSpeechEngine& e) { return e.Invoke(0, 0, 0, nullptr); }},
        {"m_pTopo->Stop()", [](CSpeechEngine& e) { return e.Stop(); }},
    };
    // Start the empty graph first so that the receive operations reach the topology.
    ASSERT_EQ(m_pEngine->Start(), RES_OK);
    // Set after the start above, which would otherwise be answered with this error too.
    m_pTopo->nAnswer = nCode;
    for (const auto& [pszCall, fnCall] : logged) {
        // A new capture for each row empties the list, so the comparison sees the output of this
        // call alone. For the first row that is "[ERROR] Engine -- m_pTopo->Init() return error
        // [", the name of the code, then "]" and a line end.
        CLogCapture log;
        EXPECT_EQ(fnCall(*m_pEngine), nCode) << pszCall;
        EXPECT_EQ(log.Joined(), std::string("[ERROR] Engine -- ") + pszCall + " return error [" +
                                    GetResultString(nCode) + "]\n");
    }
    // A slot that does not log: the code comes back and nothing is written.
    CLogCapture quiet;
    EXPECT_EQ(m_pEngine->EnableVad(true), nCode);
    EXPECT_EQ(quiet.Joined(), "");
}

TEST_F(EngineFacade, PropertyFailuresAreLoggedWithTheContextCall)
{
    // One capture spans both calls, so the expected text is two lines in call order, alike but for
    // the result name.
    CLogCapture log;
    EXPECT_EQ(m_pEngine->SetProperty(nullptr), RES_NULLPOINTER);
    SP_ENG_PROPERTY shortProp{};
    // A record states its own size. One that claims 100 is refused as an invalid argument, whereas
    // a null record gives its own code, RES_NULLPOINTER.
    shortProp.nSize = 100;
    EXPECT_EQ(m_pEngine->SetProperty(&shortProp), RES_INVALIDARG);
    EXPECT_EQ(log.Joined(), std::string("[ERROR] Engine -- m_pTopo->GetCtx()->SetProperty(p) return error [") +
                                GetResultString(RES_NULLPOINTER) + "]\n" +
                                "[ERROR] Engine -- m_pTopo->GetCtx()->SetProperty(p) return error [" +
                                GetResultString(RES_INVALIDARG) + "]\n");
}

// The topology without nodes fails every device operation: each control logs it with its own call text.
TEST_F(EngineFacade, DeviceControlFailuresAreLoggedWithTheirCall)
{
    CSpeakerControl* pSpk = nullptr;
    CMicControl* pMic = nullptr;
    ASSERT_EQ(m_pEngine->GetSpeakerControl(&pSpk), RES_OK);
    ASSERT_EQ(m_pEngine->GetMicControl(&pMic), RES_OK);
    // The rows below capture these locals by reference and share them. That works because the test
    // looks at the results and the log, not at the values written here.
    int32_t n = 0;
    bool b = false;
    SP_ENG_DEV_INFO info{};
    // The argument text shared by the two device-name rows. The controls take an index and a
    // record, but the logged call is the topology's, with name and id buffers passed separately.
    const char* pszName = "(nDevIdx, pInfo->strDevName, SP_ENG_MAX_DEV_NAME, pInfo->strDevID, SP_ENG_MAX_DEV_NAME)";
    const std::vector<std::pair<std::string, std::function<int32_t()>>> logged = {
        {"GetOutDevCnt(pnCnt)", [&] { return pSpk->GetOutDevCnt(&n); }},
        {std::string("GetOutDevName") + pszName, [&] { return pSpk->GetOutDevName(0, &info); }},
        {"GetSelOutDev(pnDevIdx)", [&] { return pSpk->GetSelOutDev(&n); }},
        {"GetOutDevVol(pnVol)", [&] { return pSpk->GetOutDevVol(&n); }},
        {"SetOutDevVol(nVol)", [&] { return pSpk->SetOutDevVol(1); }},
        {"GetOutDevLvl(pnLvl)", [&] { return pSpk->GetOutDevLvl(&n); }},
        {"GetRndMuteState(bMute)", [&] { return pSpk->GetRndMuteState(&b); }},
        {"SetRndMuteState(strGuid, bMute)", [&] { return pSpk->SetRndMuteState(u"g", true); }},
        {"GetCapDevCnt(pnCnt)", [&] { return pMic->GetCapDevCnt(&n); }},
        {std::string("GetCapDevName") + pszName, [&] { return pMic->GetCapDevName(0, &info); }},
        {"GetSelCapDev(pnDevIdx)", [&] { return pMic->GetSelCapDev(&n); }},
        {"GetCapDevVol(pnVol)", [&] { return pMic->GetCapDevVol(&n); }},
        {"SetCapDevVol(nVol)", [&] { return pMic->SetCapDevVol(1); }},
        {"GetCapMicBoost(pEnabled)", [&] { return pMic->GetCapMicBoost(&b); }},
        {"SetCapMicBoost(bEnabled)", [&] { return pMic->SetCapMicBoost(true); }},
        {"GetCapDevLvl(pnLvl)", [&] { return pMic->GetCapDevLvl(&n); }},
        {"GetCapMuteState(bMute)", [&] { return pMic->GetCapMuteState(&b); }},
        {"SetCapMuteState(strGuid, bMute)", [&] { return pMic->SetCapMuteState(u"g", true); }},
        {"GetSoftBoost(pbEnabled)", [&] { return pMic->GetSoftBoost(&b); }},
        {"SetSoftBoost(bEnabled)", [&] { return pMic->SetSoftBoost(true); }},
        {"SetSoftBoostRatio(fRatio)", [&] { return pMic->SetSoftBoostRatio(2.0f); }},
    };
    for (const auto& [strCall, fnCall] : logged) {
        CLogCapture log;
        // The code is not fixed in the table, since operations may fail with different ones. It is
        // called once and kept: any code but RES_OK will do, but the log line must name the same
        // one.
        const int32_t nResult = fnCall();
        EXPECT_NE(nResult, RES_OK) << strCall;
        EXPECT_EQ(log.Joined(), "[ERROR] Engine -- m_pTopo->" + strCall + " return error [" +
                                    GetResultString(nResult) + "]\n");
    }
}

// Keeps the events in order of arrival. Its return value, 42, is there to be recognised: seeing it
// at the caller shows that the handler's own answer travels all the way back.
class CRecordingHandler : public CEngineEventHandler {
public:
    int32_t OnEvent(int32_t nCode, int32_t nValue1, int32_t nValue2) override
    {
        events.push_back({nCode, nValue1, nValue2});
        return 42;
    }
    std::vector<std::vector<int32_t>> events;
};

TEST_F(EngineFacade, EventsAreTranslatedForTheHost)
{
    struct EventCase {
        int32_t nCode;
        int32_t nHostCode; // 0: dropped
    };
    // Codes 3, 5 and 8 pass unchanged, 1000 becomes 2 and 3000 becomes 1. The rest are dropped,
    // among them 2, which must not be confused with the host code 2 made from 1000, and 3001, next
    // to a translated code.
    const EventCase cases[] = {{2, 0}, {3, 3}, {5, 5}, {8, 8}, {9, 0}, {999, 0}, {1000, 2}, {3000, 1}, {3001, 0}};
    CEngineEventSink* pSink = m_pTopo->GetCtx()->GetEventSink();
    // The cast converts to the sink base before comparing, as a base subobject may have another
    // address than the engine itself.
    ASSERT_EQ(pSink, static_cast<CEngineEventSink*>(m_pEngine.get()));
    for (const EventCase& c : cases) {
        // No handler is set yet. A code meant for the host then answers RES_NULLPOINTER, while a
        // dropped code answers RES_OK, so dropping does not depend on a handler being there.
        EXPECT_EQ(pSink->OnEvent(c.nCode, 11, 22), c.nHostCode ? RES_NULLPOINTER : RES_OK) << c.nCode;
    }
    CRecordingHandler handler;
    ASSERT_EQ(m_pEngine->SetEventHandler(&handler), RES_OK);
    std::vector<std::vector<int32_t>> expected;
    for (const EventCase& c : cases) {
        // This time the event enters through the context, as a node's would, and reaches the
        // handler by way of the engine. 1000 with 11 and 22 arrives as {2, 11, 22} and returns 42;
        // 999 returns RES_OK and leaves no entry.
        EXPECT_EQ(m_pTopo->GetCtx()->FireEvent(c.nCode, 11, 22), c.nHostCode ? 42 : RES_OK) << c.nCode;
        if (c.nHostCode) expected.push_back({c.nHostCode, 11, 22});
    }
    EXPECT_EQ(handler.events, expected);
    // The handler is a local and dies before the fixture's engine, so it is taken off first. The
    // call after it shows that the engine no longer uses it.
    m_pEngine->SetEventHandler(nullptr);
    EXPECT_EQ(pSink->OnEvent(1000, 1, 2), RES_NULLPOINTER);
}

// The states, in order of precedence: 3 when the engine is not running, whatever the flags say; 1
// when running with the side switched off, whatever the device does; 0 when switched on with its
// device running; 2 when switched on with its device not running.
TEST_F(EngineFacade, SideStatesFollowRunningSwitchAndDevice)
{
    struct StateCase {
        bool bRunning, bOn, bDevice;
        int32_t nState;
    };
    const StateCase cases[] = {
        {false, false, false, 3}, {false, true, true, 3}, {false, true, false, 3}, {true, false, true, 1},
        {true, false, false, 1},  {true, true, true, 0},  {true, true, false, 2},
    };
    // Cases follow each other on one engine, so Stop is also called on an engine that never
    // started and Start on one already running. Both must answer RES_OK.
    for (const StateCase& c : cases) {
        if (c.bRunning) {
            ASSERT_EQ(m_pEngine->Start(), RES_OK);
        } else {
            ASSERT_EQ(m_pEngine->Stop(), RES_OK);
        }
        m_pTopo->bMicOn = c.bOn;
        m_pTopo->bMicRunning = c.bDevice;
        m_pTopo->bSpkOn = c.bOn;
        m_pTopo->bSpkRunning = c.bDevice;
        EXPECT_EQ(m_pEngine->GetMicState(), c.nState) << c.bRunning << c.bOn << c.bDevice;
        EXPECT_EQ(m_pEngine->GetSpeakerState(), c.nState) << c.bRunning << c.bOn << c.bDevice;
        // One side switched off leaves the other alone.
        if (c.bRunning && c.bOn) {
            // In the case {true, true, false} the microphone stays at 2 while the speaker goes to
            // 1. The flag needs no restoring, as the next case sets all four again.
            m_pTopo->bSpkOn = false;
            EXPECT_EQ(m_pEngine->GetMicState(), c.nState);
            EXPECT_EQ(m_pEngine->GetSpeakerState(), 1);
        }
    }
}

TEST_F(EngineFacade, ReceiveCallsReachNothingWhileNotRunning)
{
    // With the topology set to fail, a receive call that slipped through would show up three ways:
    // as a wrong result, as a log line and in the received count.
    m_pTopo->nAnswer = RES_FAIL;
    CLogCapture log;
    auto receiveAll = [&] {
        EXPECT_EQ(m_pEngine->ReceiveNetPacket(kPacket, 4, 1, 2), RES_OK);
        EXPECT_EQ(m_pEngine->ReceiveNetPacket(kPacket, 4, 1), RES_OK);
        EXPECT_EQ(m_pEngine->ReceiveEOS(1, 2), RES_OK);
        EXPECT_EQ(m_pEngine->ReceiveEOS(1u), RES_OK);
    };
    receiveAll();
    // Start and Stop are forwarded to the topology as well, so its answer goes back to success for
    // them and to failure again before the second round.
    m_pTopo->nAnswer = 0;
    ASSERT_EQ(m_pEngine->Start(), RES_OK);
    ASSERT_EQ(m_pEngine->Stop(), RES_OK);
    m_pTopo->nAnswer = RES_FAIL;
    // The second round covers an engine that has run and stopped, the first one that never
    // started. Both must swallow the packets and still answer RES_OK.
    receiveAll();
    EXPECT_EQ(m_pTopo->nReceived.load(), 0);
    EXPECT_EQ(log.Joined(), "");
    m_pTopo->nAnswer = 0;
    // The counter-check: once running, the same call raises the count to 1, so the 0 above was not
    // merely a counter that never moves.
    ASSERT_EQ(m_pEngine->Start(), RES_OK);
    EXPECT_EQ(m_pEngine->ReceiveNetPacket(kPacket, 4, 1), RES_OK);
    EXPECT_EQ(m_pTopo->nReceived.load(), 1);
}

// A node registered under a name that records what the property records it got looked like.
class CDumpProbe : public CParserBase {
public:
    // The name is the address: a property record reaches the node whose name equals the record's
    // handler name.
    explicit CDumpProbe(const char* pszName) : CParserBase(pszName) {}
    // Writes each record as one string. A dump record gives name, ":dump:", directory, "/",
    // prefix, "*" and suffix, as in "SetupOutputDump:dump:dir/pre*.wav"; a plain one gives its
    // switch, as in "EnableInputDump:plain=0", or "=short" if no bool can be read from it.
    int32_t SetProperty(const SP_ENG_PROPERTY* pProp) override
    {
        // PropAsDump decides which kind of record this is and gives null for a plain one. The
        // string members may be read only when it is not null.
        const SP_ENG_PROPERTY_DUMP* pDump = PropAsDump(pProp);
        std::string entry = std::string(pProp->szName) + (pDump ? ":dump" : ":plain");
        if (pDump) {
            entry += ":" + std::string(pDump->strDir.begin(), pDump->strDir.end()) + "/" +
                     std::string(pDump->strPrefix.begin(), pDump->strPrefix.end()) + "*" +
                     std::string(pDump->strSuffix.begin(), pDump->strSuffix.end());
        } else {
            bool bValue = false;
            entry += PropGetBool(pProp, &bValue) == RES_OK ? (bValue ? "=1" : "=0") : "=short";
        }
        seen.push_back(entry);
        return RES_OK;
    }
    // The probe reports no inputs and no outputs, so it can stand in the graph without being
    // wired; the type, buffer and data methods below are there to satisfy the interface.
    int32_t GetInputCount(int32_t* pn) override { return ReportCount(pn, 0); }
    int32_t GetOutputCount(int32_t* pn) override { return ReportCount(pn, 0); }
    int32_t GetInputType(int32_t, int32_t, CParStrmType**) override { return RES_NO_MORE_ITEMS; }
    int32_t SetInputType(int32_t, const CParStrmType*) override { return RES_FAIL; }
    int32_t GetOutputType(int32_t, int32_t, CParStrmType**) override { return RES_NO_MORE_ITEMS; }
    int32_t SetOutputType(int32_t, const CParStrmType*) override { return RES_FAIL; }
    int32_t ProcessInput(int32_t, CDatBuf*) override { return RES_OK; }
    int32_t ProcessOutput(int32_t, CDatBuf*) override { return RES_NO_MORE_ITEMS; }
    int32_t GetInputBufferReq(int32_t, BufferReq*) override { return RES_INVALIDARG; }
    int32_t GetOutputBufferReq(int32_t, BufferReq*) override { return RES_INVALIDARG; }
    int32_t StartParser() override { return RES_OK; }
    int32_t StopParser() override { return RES_OK; }

    std::vector<std::string> seen;
};

TEST_F(EngineFacade, DumpSwitchesBuildTheirRecords)
{
    CDumpProbe mix("mix");
    CDumpProbe prep("prep");
    ASSERT_NE(m_pTopo->AddNode(&mix), nullptr);
    ASSERT_NE(m_pTopo->AddNode(&prep), nullptr);

    // Output dump switches and the dump set-up go to "mix", input and data dump switches to
    // "prep". Switching off is delivered as a record too, with the value 0.
    EXPECT_EQ(m_pEngine->EnableOutputDump(true), RES_OK);
    EXPECT_EQ(m_pEngine->EnableInputDump(false), RES_OK);
    EXPECT_EQ(m_pEngine->EnableDataDump(true), RES_OK);
    EXPECT_EQ(m_pEngine->SetupOutputDump(u"dir", u"pre", u".wav"), RES_OK);
    // A host record that announces the dump size is still a plain record for the handler.
    SP_ENG_PROPERTY host{};
    // The object is still just an SP_ENG_PROPERTY, without the strings of a dump record. If the
    // announced size decided the kind, the probe would read strings that are not there.
    host.nSize = SP_ENG_PROPERTY_DUMP_SIZE;
    std::strcpy(host.szHandler, "mix");
    host.nIndex = -1;
    std::strcpy(host.szName, "SetupOutputDump");
    host.bValue = 1;
    EXPECT_EQ(m_pEngine->SetProperty(&host), RES_OK);

    // The second and third entries have the same name but differ in kind: one was built by the
    // engine, the other came from the host through SetProperty.
    EXPECT_EQ(mix.seen, (std::vector<std::string>{"EnableOutputDump:plain=1", "SetupOutputDump:dump:dir/pre*.wav",
                                                  "SetupOutputDump:plain=1"}));
    EXPECT_EQ(prep.seen, (std::vector<std::string>{"EnableInputDump:plain=0", "EnableDataDump:plain=1"}));
    // The probes are locals and go before the fixture's topology does, so the graph is taken down
    // while they still exist.
    m_pTopo->Uninit();
}

TEST_F(EngineFacade, DumpPathAndNullStrings)
{
    EXPECT_EQ(m_pEngine->SetDumpPath(u"/tmp/dumps"), RES_OK);
    EXPECT_EQ(m_pTopo->GetCtx()->GetDumpPath(), "/tmp/dumps");
    // A null path is refused and leaves the earlier one in place, as the next line checks.
    EXPECT_EQ(m_pEngine->SetDumpPath(nullptr), RES_NULLPOINTER);
    EXPECT_EQ(m_pTopo->GetCtx()->GetDumpPath(), "/tmp/dumps");
    // Each string is null in turn with the other two valid, so a check missing for one of them
    // cannot hide behind another.
    EXPECT_EQ(m_pEngine->SetupOutputDump(nullptr, u"p", u"s"), RES_NULLPOINTER);
    EXPECT_EQ(m_pEngine->SetupOutputDump(u"d", nullptr, u"s"), RES_NULLPOINTER);
    EXPECT_EQ(m_pEngine->SetupOutputDump(u"d", u"p", nullptr), RES_NULLPOINTER);
    // With no handler under the names, the switches succeed and change nothing.
    EXPECT_EQ(m_pEngine->EnableOutputDump(true), RES_OK);
    EXPECT_EQ(m_pEngine->Invoke(5, 6, 7, nullptr), RES_OK);
    EXPECT_EQ(m_pEngine->GetStat(nullptr), RES_NULLPOINTER);
}

// Goes through the exported functions as a host does. The engine comes back as a plain pointer and
// must be handed to ZAVO_DestroyEngine; destroying null is accepted and answers 0.
TEST(EngineExports, CreateAndDestroy)
{
    EXPECT_EQ(ZAVO_DestroyEngine(nullptr), 0);
    CSpeechEngine* pEngine = ZAVO_CreateEngine();
    ASSERT_NE(pEngine, nullptr);
    // The device registries make the default sound system's capture and render devices.
    EXPECT_EQ(pEngine->Init(), RES_OK);
    EXPECT_EQ(pEngine->Start(), RES_OK);
    // State 1 means running with the microphone switched off: Start alone does not switch it on.
    EXPECT_EQ(pEngine->GetMicState(), 1);
    EXPECT_EQ(pEngine->Stop(), RES_OK);
    EXPECT_EQ(pEngine->GetMicState(), 3);
    EXPECT_EQ(ZAVO_DestroyEngine(pEngine), 0);
}

TEST(EngineExports, ProbeSelectsTheSpeechCodecPaths)
{
    CEngine engine(nullptr);
    // Bits 25 and 26 of the CPUID feature word in EDX stand for SSE and SSE2, and either is
    // enough. With bit 25 alone the masked value is 0x02000000, which is not zero, so the SSE
    // paths are expected.
    const bool bSse = (GetCpuFeatureEdx() & ((1u << 25) | (1u << 26))) != 0;
    // The answer is static and read without the object, but after an engine has been constructed.
    EXPECT_EQ(CEngine::SpeechCodecSsePaths(), bSse);
}

} // namespace
