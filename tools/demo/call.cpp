#include "tools/demo/call.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "tools/demo/delay_line.h"
#include "tools/demo/text.h"

namespace zavo_demo {

namespace {

constexpr uint32_t kUidA = 1001;

// The engine's log lines go to one file; the callback is called one line at a time.
std::FILE* g_pLog = nullptr;
void WriteLogLine(const char16_t* pszLine)
{
    if (g_pLog) std::fputs(ToUtf8(pszLine).c_str(), g_pLog);
}

class CStreamEvents : public CEngineEventHandler {
public:
    int32_t OnEvent(int32_t nCode, int32_t nValue1, int32_t nValue2) override
    {
        // Value 1: the stream; value 2: 1 started, 0 ended, 2 still sending.
        if (nCode != 1) return 0;
        ++anStream[nValue2 >= 0 && nValue2 <= 2 ? nValue2 : 3];
        nLastValue1 = nValue1;
        nLastValue2 = nValue2;
        return 0;
    }
    std::atomic<int32_t> anStream[4] = {}; // by value 2; [3]: any other value
    std::atomic<int32_t> nLastValue1{0}, nLastValue2{0};
};

// Engines are destroyed the one way hosts may destroy them.
struct SEngineDeleter {
    void operator()(CSpeechEngine* p) const { ZAVO_DestroyEngine(p); }
};
using EnginePtr = std::unique_ptr<CSpeechEngine, SEngineDeleter>;

// One card per side: A's microphone plays the input file, B's is silent, B's speakers write the received WAV.
std::string VsoundConfig(const std::string& input, const std::string& received)
{
    return "card \"Side A\"\n"
           "input \"A Mic\" type=mic wav=" + input + " loop\n"
           "output \"A Speakers\"\n"
           "card \"Side B\"\n"
           "input \"B Mic\" type=mic\n"
           "output \"B Speakers\" wav=" + received + "\n"
           "default capture \"A Mic\"\n"
           "default render \"A Speakers\"\n";
}

// Selects the device whose name contains pszName through a control's count, name and id operations.
template <class Ctrl, class Cnt, class Name>
int32_t SelectByName(Ctrl* pCtrl, Cnt fnCnt, Name fnName, const std::u16string& name)
{
    int32_t nCnt = 0;
    if (!pCtrl || (pCtrl->*fnCnt)(&nCnt) != 0) return -1;
    for (int32_t i = 0; i < nCnt; ++i) {
        SP_ENG_DEV_INFO info{};
        if ((pCtrl->*fnName)(i, &info) == 0 && std::u16string(info.strDevName).find(name) != std::u16string::npos)
            return pCtrl->SelectDeviceById(info.strDevID);
    }
    return -1;
}

bool SafeForConfig(const std::string& path)
{
    return path.find_first_of(" \t\r\n\"#") == std::string::npos;
}

} // namespace

SCallResult RunCall(const SCallOptions& o, const std::function<void(const SCallStatus&)>& fnStatus)
{
    namespace fs = std::filesystem;
    SCallResult r;
    auto fail = [&r](int32_t nError, const std::string& what) {
        if (r.nError == 0) r.nError = nError ? nError : -1, r.error = what;
    };
    std::error_code ec;
    fs::create_directories(o.outDir, ec);
    const fs::path dir = fs::absolute(o.outDir, ec);
    const std::string input = fs::absolute(o.input, ec).string();
    r.receivedWav = (dir / "received.wav").string();
    r.recording = o.bRecord ? (dir / "call.wma").string() : "";
    r.log = (dir / "zavo_demo.log").string();
    r.config = (dir / "vsound.conf").string();
    if (!SafeForConfig(input) || !SafeForConfig(r.receivedWav)) {
        fail(-1, "paths with spaces, quotes or '#' cannot go into the sound configuration");
        return r;
    }
    fs::remove(r.receivedWav, ec);
    {
        std::ofstream conf(r.config);
        conf << VsoundConfig(input, r.receivedWav);
        if (!conf) {
            fail(-1, "cannot write " + r.config);
            return r;
        }
    }
    // The sound system reads its configuration when the first engine comes up.
    setenv("ZAVO_VSOUND", r.config.c_str(), 1);
    g_pLog = std::fopen(r.log.c_str(), "w");
    ZAVO_SetLogFunc(g_pLog ? WriteLogLine : nullptr);

    CStreamEvents events;
    {
        EnginePtr pB(ZAVO_CreateEngine());
        EnginePtr pA(ZAVO_CreateEngine());
        if (!pA || !pB) {
            fail(0x80000000, "no engine");
        } else {
            auto line = std::make_unique<CDelayLine>(pB.get(), kUidA, o.dLossPercent, 0, o.nJitterMs, o.uSeed);
            auto step = [&](int32_t nRes, const char* pszWhat) {
                if (nRes != 0) fail(nRes, pszWhat);
                return r.nError == 0;
            };
            // -1 from the format and codec calls means "already so": the options were checked before.
            auto format = [&](CSpeechEngine* p) {
                const int32_t n = p->SetStreamFormat(o.nRate, o.nChannels);
                return step(n == -1 ? 0 : n, "SetStreamFormat");
            };
            CSpeakerControl* pSpk = nullptr;
            CMicControl* pMic = nullptr;
            bool bOk = step(pB->SetEventHandler(&events), "B SetEventHandler") && step(pB->Init(), "B Init") &&
                       format(pB.get()) && step(pB->GetSpeakerControl(&pSpk), "B GetSpeakerControl") &&
                       step(pB->GetMicControl(&pMic), "B GetMicControl") &&
                       step(SelectByName(pSpk, &CSpeakerControl::GetOutDevCnt, &CSpeakerControl::GetOutDevName,
                                         u"B Speakers"),
                            "B SelectDeviceById(B Speakers)") &&
                       step(SelectByName(pMic, &CMicControl::GetCapDevCnt, &CMicControl::GetCapDevName, u"B Mic"),
                            "B SelectDeviceById(B Mic)") &&
                       step(pB->EnableMic(false), "B EnableMic") && step(pB->Start(), "B Start");
            auto tRecordStart = std::chrono::steady_clock::now();
            if (bOk && o.bRecord) {
                const std::u16string path = ToUtf16(dir.string() + "/");
                bOk = step(pB->SetRecordPath(path.c_str(), u"call", u".wma"), "B SetRecordPath") &&
                      step(pB->StartRecorder(), "B StartRecorder");
                tRecordStart = std::chrono::steady_clock::now();
            }
            if (bOk) {
                bOk = step(pA->SetUserID(kUidA), "A SetUserID") &&
                      step(pA->SetNetworkSink(line.get()), "A SetNetworkSink") && step(pA->Init(), "A Init") &&
                      format(pA.get());
            }
            if (bOk) {
                const int32_t n = pA->SetCodec(o.nCodec, false);
                bOk = step(n == -1 ? 0 : n, "A SetCodec");
            }
            if (bOk && o.nBitRate > 0) {
                const int32_t n = pA->SetBitRate(o.nBitRate, false);
                bOk = step(n == -1 && o.nBitRate >= 8000 ? 0 : n, "A SetBitRate");
            }
            if (bOk && o.bFec) bOk = step(pA->SetFEC(0, o.anFec[0], o.anFec[1], o.anFec[2]), "A SetFEC");
            if (bOk) bOk = step(pA->EnableMic(true), "A EnableMic") && step(pA->Start(), "A Start");

            const auto t0 = std::chrono::steady_clock::now();
            auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
            for (int nTick = 1; bOk && nTick - 1 < o.dSeconds; ++nTick) {
                const double dWake = std::min<double>(nTick, o.dSeconds);
                std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, dWake - elapsed())));
                SP_ENG_STAT st{};
                pB->GetStat(&st);
                SCallStatus s;
                s.dElapsed = elapsed();
                s.nSent = line->Sent();
                s.nReceived = line->Delivered();
                s.nDropped = line->Dropped();
                s.nJitterMs = st.anJitterLenMs[0];
                s.nLate = st.anLate[0];
                s.nLost = st.anConcealed[0];
                if (fnStatus) fnStatus(s);
            }
            // A's end of stream crosses the line; B plays out what it holds before it stops.
            pA->Stop();
            line->Drain(o.nJitterMs + 2000);
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            if (o.bRecord) {
                pB->StopRecorder();
                r.dRecordedSeconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - tRecordStart).count();
            }
            pB->Stop();
            pA->GetCallStat(&r.statA);
            pB->GetCallStat(&r.statB);
            pB->GetStat(&r.engStatB);
            r.nSent = line->Sent();
            r.nDropped = line->Dropped();
            r.nDelivered = line->Delivered();
            pA.reset(); // no more packets into the line
            line.reset();
        }
    }
    for (int i = 0; i < 4; ++i) r.anStreamEvents[i] = events.anStream[i].load();
    r.anLastStreamValues[0] = events.nLastValue1.load();
    r.anLastStreamValues[1] = events.nLastValue2.load();
    ZAVO_SetLogFunc(nullptr);
    if (g_pLog) std::fclose(g_pLog), g_pLog = nullptr;

    // A's microphone played the file in a loop for the call's length.
    if (r.nError == 0) r.analysis = AnalyseFiles(input, r.receivedWav, o.dSeconds);
    return r;
}

} // namespace zavo_demo
