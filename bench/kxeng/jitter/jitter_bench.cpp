// The jitter buffer against a fixed-delay playout ring over the same seeded trace and the same pooled buffers:
// 60 s of 20 ms frames with heavy-tailed network delays, 2 % random loss, loss bursts and one 1 s stall, pushed as
// they arrive and pulled by a renderer every 20 ms. The fixed ring plays frame k at its send time plus a fixed
// delay (60, 120, 200 or 400 ms) and loses whatever has not arrived by then: the floor that an adaptive buffer
// should sit on or below (less delay for the same losses, or fewer losses for the same delay).
//
// Time is CPU per packet (push + pull); the counters are the added delay (hand-out time - send time), mean and
// 95th percentile, and the frames late or lost, in percent of the frames sent.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/jitter/jitter_ex.h"
#include "platform/win/clock.h"

namespace {

constexpr int32_t kFrames = 3000;
constexpr int32_t kFrameMs = 20;
constexpr int32_t kRendererMs = 40;

struct Packet {
    int32_t nIndex;
    int64_t nSendMs;
    int64_t nArriveMs;
};

// The seeded trace, in arrival order.
std::vector<Packet> MakeTrace()
{
    std::mt19937 rng(20240607);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    std::vector<Packet> trace;
    bool bBurst = false;
    for (int32_t k = 0; k < kFrames; ++k) {
        const int64_t nSend = static_cast<int64_t>(k) * kFrameMs;
        bBurst = bBurst ? uni(rng) > 0.4 : uni(rng) < 0.004;
        if (bBurst || uni(rng) < 0.02) continue;
        // Pareto-tailed queueing delay over a 30 ms base.
        double dDelay = 30.0 + 15.0 * (std::pow(1.0 - uni(rng), -1.0 / 2.2) - 1.0) * 2.0;
        int64_t nArrive = nSend + static_cast<int64_t>(std::min(dDelay, 3000.0));
        if (nSend >= 30000 && nSend < 31000) nArrive = std::max<int64_t>(nArrive, 31000 + 30); // the stall
        trace.push_back({k + 1, nSend, nArrive});
    }
    std::stable_sort(trace.begin(), trace.end(), [](const Packet& a, const Packet& b) { return a.nArriveMs < b.nArriveMs; });
    return trace;
}

const std::vector<Packet>& Trace()
{
    static const std::vector<Packet> s_trace = MakeTrace();
    return s_trace;
}

void QuietLog(const char16_t*) {}

// Pools, a stream type and the manual clock shared by both players.
class CBench {
public:
    CBench() : m_clock(10000000)
    {
        SetLogCallback(&QuietLog);
        platform::SetProcessClock(&m_clock);
        m_pBufs->AddRef();
        m_pBlks->AddRef();
        m_pBufs->Init(512, false);
        m_pBlks->Init(64, 512, false);
        CParStrmType::CreateAudio(&m_pType, 0x1006, 16000, 1, 16, STRM_FRAME_DURATION, 40000);
        CDatBuf::Create(&m_pReq);
    }
    ~CBench()
    {
        m_pReq->Release();
        m_pType->Release();
        m_pBufs->Release();
        m_pBlks->Release();
        platform::SetProcessClock(nullptr);
        SetLogCallback(nullptr);
    }

    // A frame as the product decoder makes it; the caller owns the reference.
    CDatBuf* Frame(const Packet& p)
    {
        CDatBuf* pBuf = nullptr;
        CDatBlk* pBlk = nullptr;
        m_pBufs->Alloc(&pBuf);
        m_pBlks->Alloc(&pBlk);
        pBuf->AttachDatBlk(pBlk, 0, 40);
        pBuf->SetSeqValue(static_cast<int64_t>(p.nIndex) * 200000);
        pBuf->SetTimestamp(p.nSendMs); // read back to measure the added delay
        pBuf->SetStreamKey(1);
        pBuf->SetFlags(DBF_ST | DBF_STAMP | DBF_TSO);
        pBuf->SetStrmType(m_pType);
        return pBuf;
    }
    // A renderer's request: 40 ms queued and the silent frames it has played in a row.
    CDatBuf* Request(int32_t nSilentFrames = 0)
    {
        m_pReq->Reset();
        m_pReq->SetFlags(DBF_TSO);
        m_pReq->SetUID(kRendererMs, nSilentFrames);
        return m_pReq;
    }
    void Advance(int64_t nMs) { m_clock.AdvanceMs(nMs); }

private:
    platform::CManualClock m_clock;
    CDatBufAlloc* m_pBufs = new CDatBufAlloc();
    CDatBlkAlloc* m_pBlks = new CDatBlkAlloc();
    CParStrmType* m_pType = nullptr;
    CDatBuf* m_pReq = nullptr;
};

struct Outcome {
    std::vector<int64_t> delays; // ms, per frame handed out
};

void Report(benchmark::State& state, const Outcome& out)
{
    std::vector<int64_t> d = out.delays;
    std::sort(d.begin(), d.end());
    double dMean = 0;
    for (int64_t n : d) dMean += static_cast<double>(n);
    dMean = d.empty() ? 0 : dMean / static_cast<double>(d.size());
    state.counters["delay_mean_ms"] = dMean;
    state.counters["delay_p95_ms"] = d.empty() ? 0 : static_cast<double>(d[d.size() * 95 / 100]);
    state.counters["late_or_lost_pct"] = 100.0 * (kFrames - static_cast<double>(d.size())) / kFrames;
    state.counters["per_packet"] = benchmark::Counter(static_cast<double>(Trace().size()),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

// Runs the trace: arrivals pushed as they come, one pull per 20 ms tick; fnPush and fnPull return the send
// time of a frame handed out, or -1.
template <class Push, class Pull>
Outcome Play(CBench& bench, Push fnPush, Pull fnPull)
{
    Outcome out;
    out.delays.reserve(kFrames);
    const std::vector<Packet>& trace = Trace();
    size_t nNext = 0;
    const int64_t nEnd = static_cast<int64_t>(kFrames) * kFrameMs + 5000;
    for (int64_t nNow = 0; nNow < nEnd; nNow += kFrameMs) {
        while (nNext < trace.size() && trace[nNext].nArriveMs <= nNow) fnPush(trace[nNext++], nNow);
        int64_t nSent = fnPull(nNow);
        if (nSent >= 0) out.delays.push_back(nNow - nSent);
        bench.Advance(kFrameMs);
    }
    return out;
}

// Argument: the host's delays (default = minimum, maximum 1000 ms), 0 for none (the rate-class defaults).
void BM_JitterEx(benchmark::State& state)
{
    const int32_t nHostMs = static_cast<int32_t>(state.range(0));
    CBench bench;
    Outcome out;
    for (auto _ : state) {
        CJitterEx jitter;
        if (nHostMs > 0) jitter.SetJitterDelay(nHostMs, nHostMs, 1000);
        jitter.StartParser();
        int32_t nSilent = 0;
        out = Play(
            bench,
            [&](const Packet& p, int64_t) {
                CDatBuf* pBuf = bench.Frame(p);
                jitter.ProcessInput(0, pBuf);
                pBuf->Release();
            },
            [&](int64_t) -> int64_t {
                CDatBuf* pReq = bench.Request(nSilent);
                int32_t nRes = jitter.ProcessOutput(0, pReq);
                bool bFrame = nRes == 0 && (pReq->GetFlags() & (DBF_LOST | DBF_EOS | DBF_NOTNEED)) == 0;
                // A concealed frame is sound; anything else leaves the renderer playing silence.
                nSilent = bFrame || (nRes == 0 && (pReq->GetFlags() & DBF_LOST)) ? 0 : nSilent + 1;
                int64_t nSent = bFrame ? pReq->GetTimestamp() : -1;
                pReq->Reset();
                return nSent;
            });
        jitter.StopParser();
    }
    Report(state, out);
}
BENCHMARK(BM_JitterEx)->Arg(0)->Arg(120)->Arg(200)->Unit(benchmark::kMicrosecond);

// The floor: frame k is played at its send time plus a fixed delay, from a ring of 400 held references.
void BM_FixedDelayRing(benchmark::State& state)
{
    const int64_t nDelayMs = state.range(0);
    CBench bench;
    Outcome out;
    for (auto _ : state) {
        std::vector<CDatBuf*> ring(400, nullptr);
        std::vector<int32_t> ringIndex(400, -1);
        int64_t nOrigin = -1; // receiver time minus sender time, taken from the first arrival
        out = Play(
            bench,
            [&](const Packet& p, int64_t nNow) {
                if (nOrigin < 0) nOrigin = nNow - p.nSendMs; // sender and receiver clocks aligned on the first
                if (p.nSendMs + nOrigin + nDelayMs < nNow) return; // too late for its slot
                size_t nSlot = static_cast<size_t>(p.nIndex) % ring.size();
                if (ring[nSlot] != nullptr) ring[nSlot]->Release();
                ring[nSlot] = bench.Frame(p);
                ringIndex[nSlot] = p.nIndex;
            },
            [&](int64_t nNow) -> int64_t {
                if (nOrigin < 0) return -1;
                int64_t nDue = (nNow - nOrigin - nDelayMs) / kFrameMs + 1;
                if (nDue < 1) return -1;
                size_t nSlot = static_cast<size_t>(nDue) % ring.size();
                if (ringIndex[nSlot] != nDue || ring[nSlot] == nullptr) return -1;
                CDatBuf* pReq = bench.Request();
                pReq->CopyFrom(ring[nSlot]);
                ring[nSlot]->Release();
                ring[nSlot] = nullptr;
                int64_t nSent = pReq->GetTimestamp();
                pReq->Reset();
                return nSent;
            });
        for (CDatBuf* pBuf : ring)
            if (pBuf != nullptr) pBuf->Release();
    }
    Report(state, out);
}
BENCHMARK(BM_FixedDelayRing)->Arg(60)->Arg(120)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);

} // namespace
