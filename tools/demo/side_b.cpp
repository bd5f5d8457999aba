/*
 * Runs the receiving engine within the calling process. Create brings the engine up step by step
 * and hands out an object only if every step succeeded, so the other methods can use the engine
 * and the sampler without checking them. Packet and Eos then feed the engine under one user
 * identifier while Status reads interim figures, and Finish, called last, drains and stops
 * everything and gathers the totals. The counters are atomics, so they can be read while packets
 * and events still arrive.
 */
#include "tools/demo/side_b.h"

#include <chrono>
#include <new>
#include <thread>

#include "platform/win/text.h"

namespace zavo_demo {

namespace {

// Selects the device whose name contains name through a control's count, name and id operations.
template <class Ctrl, class Cnt, class Name>
int32_t SelectByName(Ctrl* pCtrl, Cnt fnCnt, Name fnName, const std::u16string& name)
{
    // Member function pointers let one loop serve both speakers and microphones. The first device
    // whose name contains the text wins, and one whose name cannot be read is passed over. A null
    // control, a failed count or no match gives -1.
    int32_t nCnt = 0;
    if (!pCtrl || (pCtrl->*fnCnt)(&nCnt) != 0) return -1;
    for (int32_t i = 0; i < nCnt; ++i) {
        SP_ENG_DEV_INFO info{};
        if ((pCtrl->*fnName)(i, &info) == 0 && std::u16string(info.strDevName).find(name) != std::u16string::npos)
            return pCtrl->SelectDeviceById(info.strDevID);
    }
    return -1;
}

} // namespace

int32_t CStreamEvents::OnEvent(int32_t nCode, int32_t nValue1, int32_t nValue2)
{
    // Value 1: the stream; value 2: 1 started, 0 ended, 2 still sending.
    if (nCode != 1) return 0;
    // States 0 to 2 index their own counter and anything else goes to the last: 2 counts in slot
    // 2, while 7 or -1 counts in slot 3.
    ++anStream[nValue2 >= 0 && nValue2 <= 2 ? nValue2 : 3];
    nLastValue1 = nValue1;
    nLastValue2 = nValue2;
    return 0;
}

std::unique_ptr<CEngineSideB> CEngineSideB::Create(const SCallOptions& o, const SCallPaths& paths, int32_t* pnError,
                                                   std::string* pWhat, const CStallWatch* pWatch)
{
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<CEngineSideB> pSide(new (std::nothrow) CEngineSideB(o.bRecord, pWatch));
    if (pSide) pSide->m_pEngine.reset(ZAVO_CreateEngine());
    if (!pSide || !pSide->m_pEngine) {
        *pnError = int32_t(0x80000000);
        *pWhat = "B ZAVO_CreateEngine";
        return nullptr;
    }
    CSpeechEngine* pB = pSide->m_pEngine.get();
    // Records the first failure and returns false, which ends the && chain; on success the
    // caller's error fields stay untouched.
    auto step = [&](int32_t nRes, const char* pszWhat) {
        if (nRes != 0) *pnError = nRes, *pWhat = pszWhat;
        return nRes == 0;
    };
    CSpeakerControl* pSpk = nullptr;
    CMicControl* pMic = nullptr;
    // The order matters: the handler is in place before Init and Start can raise events, and pSpk
    // and pMic are filled by earlier steps before SelectByName reads them.
    bool bOk =
        step(pB->SetEventHandler(&pSide->m_events), "B SetEventHandler") && step(pB->Init(), "B Init") &&
        step(ApplyStreamFormat(pB, o), "B SetStreamFormat") &&
        step(pB->GetSpeakerControl(&pSpk), "B GetSpeakerControl") &&
        step(pB->GetMicControl(&pMic), "B GetMicControl") &&
        step(SelectByName(pSpk, &CSpeakerControl::GetOutDevCnt, &CSpeakerControl::GetOutDevName, u"B Speakers"),
             "B SelectDeviceById(B Speakers)") &&
        step(SelectByName(pMic, &CMicControl::GetCapDevCnt, &CMicControl::GetCapDevName, u"B Mic"),
             "B SelectDeviceById(B Mic)") &&
        step(pB->EnableMic(false), "B EnableMic") && step(pB->Start(), "B Start");
    if (bOk && o.bRecord) {
        const std::u16string dir = platform::Utf8ToUtf16(paths.dir + "/");
        bOk = step(pB->SetRecordPath(dir.c_str(), u"call", u".wma"), "B SetRecordPath") &&
              step(pB->StartRecorder(), "B StartRecorder");
        pSide->m_tRecordStart = std::chrono::steady_clock::now();
    }
    // Dropping pSide here also destroys the partly set up engine through its deleter.
    if (!bOk) return nullptr;
    pSide->m_pFigures = std::make_unique<CFigureSampler>(pB);
    return pSide;
}

void CEngineSideB::Packet(const uint8_t* pData, int32_t nLen)
{
    m_pEngine->ReceiveNetPacket(pData, nLen, int32_t(kUidA), 0);
    ++m_nReceived;
}

void CEngineSideB::Eos()
{
    m_pEngine->ReceiveEOS(int32_t(kUidA), 0);
}

int32_t CEngineSideB::Status(SSideBStatus* p, std::string*)
{
    p->nReceived = m_nReceived.load();
    p->figures = m_pFigures->Now();
    return 0;
}

int32_t CEngineSideB::Finish(SSideBFinal* p, std::string*)
{
    // B plays out what its jitter buffer still holds before it stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    if (m_bRecord) {
        // The recorder stops after the wait, so the recording includes the tail that was still
        // being played.
        m_pEngine->StopRecorder();
        p->dRecordedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_tRecordStart).count();
    }
    // The sampler stops before its shares are read and before the engine it samples is stopped.
    m_pFigures->Stop();
    p->shares = m_pFigures->Shares();
    m_pEngine->Stop();
    p->nReceived = m_nReceived.load();
    // Both statistics are read after Stop, so they cover the whole call.
    m_pEngine->GetCallStat(&p->call);
    m_pEngine->GetStat(&p->stat);
    for (int i = 0; i < 4; ++i) p->anStreamEvents[i] = m_events.anStream[i].load();
    p->anLastStreamValues[0] = m_events.nLastValue1.load();
    p->anLastStreamValues[1] = m_events.nLastValue2.load();
    if (m_pWatch) {
        const std::vector<STimeSpan> stalls = m_pWatch->Stalls();
        // Keeps the earliest stalls up to the array's size: of 20, the first 16 are reported.
        for (const STimeSpan& s : stalls)
            if (p->nStalls < kMaxReportedStalls) p->aStalls[p->nStalls++] = s;
    }
    return 0;
}

} // namespace zavo_demo
