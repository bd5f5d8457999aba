#include "tools/demo/call.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "tools/demo/delay_line.h"
#include "tools/demo/host_setup.h"
#include "tools/demo/side_b.h"
#include "tools/demo/two_process.h"

namespace zavo_demo {

namespace {

// A's side of the call against B, wherever B runs: A sends through the delay line for the call's length, with a
// status line a second, then ends its stream and lets B finish.
void RunSideA(const SCallOptions& o, ISideB* pSideB, SCallResult* pr,
              const std::function<void(const SCallStatus&)>& fnStatus)
{
    SCallResult& r = *pr;
    auto fail = [&r](int32_t nError, const std::string& what) {
        if (r.nError == 0) r.nError = nError ? nError : -1, r.error = what;
    };
    EnginePtr pA(ZAVO_CreateEngine());
    if (!pA) return fail(int32_t(0x80000000), "A ZAVO_CreateEngine");
    auto line = std::make_unique<CDelayLine>(pSideB, o.dLossPercent, o.nJitterMs, o.uSeed);
    std::string what;
    const int32_t nStart = StartSender(pA.get(), o, kUidA, line.get(), &what, &r.startA);
    if (nStart != 0) fail(nStart, "A " + what);
    const bool bOk = nStart == 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    for (int nTick = 1; bOk && nTick - 1 < o.dSeconds; ++nTick) {
        const double dWake = std::min<double>(nTick, o.dSeconds);
        std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, dWake - elapsed())));
        SSideBStatus b;
        if (pSideB->Status(&b, &what) != 0) {
            fail(-1, what);
            break;
        }
        SCallStatus s;
        s.dElapsed = elapsed();
        s.nSent = line->Sent();
        s.nReceived = b.nReceived;
        s.nDropped = line->Dropped();
        s.nRenderQueueMs = b.figures.nRenderQueueMs;
        const SP_ENG_STAT& stat = b.figures.stat;
        for (int i = 0; i < stat.nSpeakers && i < SP_ENG_STAT_MAX_SPEAKERS; ++i) {
            if (stat.anReceivedNet[i] == 0 && stat.anPlayed[i] == 0) continue; // zeroed: not reporting yet
            ++s.nReporting;
            s.nJitterMs = std::max(s.nJitterMs, stat.anJitterLenMs[i]);
            s.nLate += stat.anLate[i];
            s.nConcealed += stat.anConcealed[i];
        }
        if (fnStatus) fnStatus(s);
    }
    // A's end of stream crosses the line; B plays out what it holds before it stops.
    pA->Stop();
    line->Drain(o.nJitterMs + 2000);
    SSideBFinal f;
    if (pSideB->Finish(&f, &what) != 0) {
        fail(-1, what); // after an earlier failure of B, that one stays the reported one
    } else {
        r.statB = f.call;
        r.engStatB = f.stat;
        r.nDelivered = f.nReceived;
        r.dRecordedSeconds = f.dRecordedSeconds;
        r.shares = f.shares;
        r.stallsB.assign(f.aStalls, f.aStalls + std::clamp(f.nStalls, 0, kMaxReportedStalls));
        std::copy(f.anStreamEvents, f.anStreamEvents + 4, r.anStreamEvents);
        std::copy(f.anLastStreamValues, f.anLastStreamValues + 2, r.anLastStreamValues);
    }
    pA->GetCallStat(&r.statA);
    r.nSent = line->Sent();
    r.nDropped = line->Dropped();
    pA.reset(); // no more packets into the line
    line.reset();
}

} // namespace

SCallResult RunCall(const SCallOptions& o, const std::function<void(const SCallStatus&)>& fnStatus)
{
    SCallResult r;
    SCallPaths paths;
    std::string what;
    const bool bPaths = CallPaths(o, &paths, &what);
    r.receivedWav = paths.receivedWav;
    r.recording = paths.recording;
    r.log = paths.log;
    r.config = paths.config;
    if (o.bTwoProcess) r.logB = paths.logB, r.configB = paths.configB;
    if (!bPaths || !ConfigureSound(o.bTwoProcess ? ESides::A : ESides::Both, paths.config, paths, &what)) {
        r.nError = -1, r.error = what;
        return r;
    }
    {
        const CLogFile log(paths.log); // outlives the engines
        const CStallWatch watch;       // of this process: A, and B when it runs here
        int32_t nError = -1;
        // B first: it is up before A sends.
        std::unique_ptr<ISideB> pSideB;
        if (o.bTwoProcess)
            pSideB = CRemoteSideB::Start("/proc/self/exe", o, paths, &what);
        else
            pSideB = CEngineSideB::Create(o, paths, &nError, &what);
        if (!pSideB)
            r.nError = nError, r.error = what;
        else
            RunSideA(o, pSideB.get(), &r, fnStatus);
        const std::vector<STimeSpan> stalls = watch.Stalls();
        std::vector<STimeSpan>& mine = o.bTwoProcess ? r.stallsAOnly : r.stallsB;
        mine.insert(mine.end(), stalls.begin(), stalls.end());
    }
    // A's microphone played the file in a loop for the call's length, from its first sample on, which it captured
    // when its capture started: at the latest when A's Start returned.
    if (r.nError == 0) r.analysis = AnalyseFiles(paths.input, r.receivedWav, o.dSeconds, r.startA.nTo, r.stallsB);
    return r;
}

} // namespace zavo_demo
