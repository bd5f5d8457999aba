// What the send end costs: the product encoder node per 20 ms frame (frames in, packets out) beside the bare
// packet writer on the same frames, and packets per second through the network sink's thread to a host sink
// that returns at once, beside a plain locked queue and semaphore hand-off between two threads. The hand-offs
// run one packet at a time (argument 1: each waits for the thread to wake and send it) and as a flood (the
// producer never waits).
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "comp/libFormat/format.h"
#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/graph/topo_ctx.h"
#include "comp/libKXEng/netsink/kx_enc.h"
#include "comp/libKXEng/netsink/net_sink.h"
#include "platform/win/sync.h"

namespace {

constexpr int32_t kFrameBytes = 40; // a 16 kbit/s Opus frame
constexpr int32_t kPacketBytes = 3234;

// Output buffers from pools, as the graph node hands them out.
class CPooledNotify : public CParserNotify {
public:
    CPooledNotify()
    {
        m_blocks.AddRef();
        m_descs.AddRef();
        m_blocks.Init(kPacketBytes, 4, false);
        m_descs.Init(4, false);
    }
    int32_t DeliverOutput(int32_t, CDatBuf*) override { return RES_OK; }
    int32_t GetOutputBuffer(int32_t, CDatBuf** ppBuf) override
    {
        CDatBlk* pBlk = nullptr;
        if (m_blocks.Alloc(&pBlk) != RES_OK) return RES_FAIL;
        if (m_descs.Alloc(ppBuf) != RES_OK) {
            pBlk->Release();
            return RES_FAIL;
        }
        return (*ppBuf)->AttachDatBlk(pBlk, 0, pBlk->GetSize());
    }
    int32_t GetInputBuffer(int32_t, CDatBuf**) override { return RES_FAIL; }
    int32_t PullInput(int32_t, CDatBuf*, int32_t) override { return RES_FAIL; }
    int32_t SendEventUpstream(int32_t, int32_t, int32_t, int32_t) override { return RES_FAIL; }

private:
    CDatBlkAlloc m_blocks;
    CDatBufAlloc m_descs;
};

CDatBuf* NewFrame(int32_t nBytes)
{
    CDatBuf* pBuf = nullptr;
    CDatBuf::Create(&pBuf);
    CDatBlk* pBlk = nullptr;
    CDatBlk::Create(&pBlk, nBytes);
    pBuf->AttachDatBlk(pBlk, 0, nBytes);
    pBuf->SetUID(1, 40);
    return pBuf;
}

void BM_KXEncPerFrame(benchmark::State& state)
{
    CPooledNotify notify;
    CKXEnc enc;
    enc.SetNotify(&notify);
    CParStrmType* pType = nullptr;
    CParStrmType::CreateAudio(&pType, 0x1006, 16000, 1, 16, STRM_FRAME_DURATION, 16000);
    enc.SetInputType(0, pType);
    pType->Release();
    enc.SetFramesPerPacket(static_cast<int32_t>(state.range(0)));
    enc.StartParser();
    CDatBuf* pFrame = NewFrame(kFrameBytes);
    CDatBuf* pOut = nullptr;
    CDatBuf::Create(&pOut);
    int64_t nTime = 0;
    for (auto _ : state) {
        pFrame->SetSeqValue(nTime += STRM_FRAME_DURATION);
        enc.ProcessInput(0, pFrame);
        while (enc.ProcessOutput(0, pOut) == RES_OK) benchmark::DoNotOptimize(pOut->GetLength());
    }
    state.SetItemsProcessed(state.iterations());
    enc.StopParser();
    enc.SetNotify(nullptr);
    pOut->Release();
    pFrame->Release();
}
BENCHMARK(BM_KXEncPerFrame)->Arg(1)->Arg(5);

// The floor: the packet writer alone on the same frames.
void BM_FormatWriterPerFrame(benchmark::State& state)
{
    const int nFrames = static_cast<int>(state.range(0));
    std::vector<uint8_t> packet(kPacketBytes);
    std::vector<uint8_t> frame(kFrameBytes, 0x5A);
    fmt_info_t info{};
    info.nSize = sizeof(info);
    info.cOptions = 0xFC;
    info.cChannels = 1;
    info.cMode = FMT_MODE_16K;
    info.cCodec = FMT_CODEC_OPUS;
    info.cDur = FMT_DUR_20MS;
    fmt_enc_t enc{};
    int nInPacket = 0;
    for (auto _ : state) {
        if (nInPacket == 0) fmt_enc_init_v2(&info, &enc, packet.data(), kPacketBytes);
        fmt_enc_add_v2(&enc, frame.data(), kFrameBytes);
        if (++nInPacket == nFrames) {
            int nLen = 0;
            fmt_enc_end_v2(&enc, &nLen);
            benchmark::DoNotOptimize(nLen);
            nInPacket = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatWriterPerFrame)->Arg(1)->Arg(5);

class CCountingSink : public CNetworkSink {
public:
    int32_t SendPacket(const void*, int32_t, int32_t) override
    {
        m_nCalls.fetch_add(1, std::memory_order_release);
        return 0;
    }
    int32_t SendEOS(int32_t) override { return 0; }
    void WaitFor(int64_t nCalls) const
    {
        while (m_nCalls.load(std::memory_order_acquire) < nCalls) std::this_thread::yield();
    }

private:
    std::atomic<int64_t> m_nCalls{0};
};

void BM_NetSinkPackets(benchmark::State& state)
{
    // A flood keeps the queue above 3, so every packet writes the queue line: the host's log drops it here.
    SetLogCallback([](const char16_t*) {});
    CTopoCtx ctx;
    ctx.CreateBufPool();
    CCountingSink host;
    CNetSink sink;
    sink.SetOwner(&ctx);
    sink.SetNetworkSink(&host, nullptr);
    sink.StartParser();
    CDatBuf* pPacket = NewFrame(200);
    const int64_t nBurst = state.range(0);
    int64_t nSent = 0;
    for (auto _ : state) {
        sink.ProcessInput(0, pPacket);
        if (++nSent % nBurst == 0) host.WaitFor(nSent);
    }
    host.WaitFor(nSent);
    state.SetItemsProcessed(state.iterations());
    sink.StopParser();
    pPacket->Release();
    SetLogCallback(nullptr);
}
BENCHMARK(BM_NetSinkPackets)->Arg(1)->Arg(1 << 30)->UseRealTime();

// The baseline: a mutex-guarded queue and a counting semaphore between a producer and a consumer thread.
void BM_LockedQueueHandoff(benchmark::State& state)
{
    std::mutex lock;
    std::deque<int> queue;
    HANDLE hSem = CreateSemaphoreW(nullptr, 0, 0x7fffffff, nullptr);
    std::atomic<bool> bStop{false};
    std::atomic<int64_t> nTaken{0};
    std::thread consumer([&] {
        for (;;) {
            WaitForSingleObject(hSem, INFINITE);
            if (bStop.load()) return;
            for (;;) {
                std::unique_lock<std::mutex> guard(lock);
                if (queue.empty()) break;
                queue.pop_front();
                guard.unlock();
                nTaken.fetch_add(1, std::memory_order_release);
            }
        }
    });
    auto waitFor = [&](int64_t nCount) {
        while (nTaken.load(std::memory_order_acquire) < nCount) std::this_thread::yield();
    };
    const int64_t nBurst = state.range(0);
    int64_t nSent = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> guard(lock);
            queue.push_back(1);
        }
        ReleaseSemaphore(hSem, 1, nullptr);
        if (++nSent % nBurst == 0) waitFor(nSent);
    }
    waitFor(nSent);
    state.SetItemsProcessed(state.iterations());
    bStop = true;
    ReleaseSemaphore(hSem, 1, nullptr);
    consumer.join();
    CloseHandle(hSem);
}
BENCHMARK(BM_LockedQueueHandoff)->Arg(1)->Arg(1 << 30)->UseRealTime();

} // namespace
