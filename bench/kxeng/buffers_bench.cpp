// The per-frame buffer path: one descriptor and one 20 ms memory block (48000 Hz stereo, 3840 bytes) from
// their pools, set up as a capture source sets them up, then released; against the heap doing the same with
// new and delete of the same sizes.
//
// Pooled: every thread has its own pair of pools, as every link of the graph has. Shared: the threads take
// turns on one pair of pools as fast as they can, the worst case of the graph's shared descriptor pool.
#include <cstring>
#include <new>

#include <benchmark/benchmark.h>

#include "comp/libKXEng/buffers/buffers.h"

namespace {

constexpr int32_t kFrameBytes = 3840;

// A pair of pools, prefilled so that the loop runs in steady state.
struct CFramePools {
    CDatBufAlloc* pBufAlloc = new CDatBufAlloc();
    CDatBlkAlloc* pBlkAlloc = new CDatBlkAlloc();
    CFramePools()
    {
        pBufAlloc->AddRef();
        pBlkAlloc->AddRef();
        pBufAlloc->Init(16, false);
        pBlkAlloc->Init(kFrameBytes, 16, false);
    }
    ~CFramePools()
    {
        pBufAlloc->Release();
        pBlkAlloc->Release();
    }
};

void RunFrames(benchmark::State& state, CFramePools& pools)
{
    int64_t nTime = 0;
    for (auto _ : state) {
        CDatBuf* pBuf = nullptr;
        CDatBlk* pBlk = nullptr;
        if (pools.pBufAlloc->Alloc(&pBuf) != 0 || pools.pBlkAlloc->Alloc(&pBlk) != 0) {
            state.SkipWithError("pool empty");
            break;
        }
        pBuf->AttachDatBlk(pBlk, 0, kFrameBytes);
        pBuf->SetSeqValue(nTime);
        pBuf->SetTimestamp(nTime);
        pBuf->SetFlags(DBF_TSO | DBF_STAMP);
        benchmark::DoNotOptimize(pBuf);
        pBuf->Release();
        nTime += 200000;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PooledFrameBuffer(benchmark::State& state)
{
    CFramePools pools;
    RunFrames(state, pools);
}
BENCHMARK(BM_PooledFrameBuffer)->Threads(1)->Threads(4)->UseRealTime();

void BM_SharedPoolsFrameBuffer(benchmark::State& state)
{
    static CFramePools* s_pPools = new CFramePools(); // shared by every thread, lives to the end of the process
    RunFrames(state, *s_pPools);
}
BENCHMARK(BM_SharedPoolsFrameBuffer)->Threads(2)->Threads(4)->UseRealTime();

// The heap path: a descriptor-sized and a block-sized allocation, the same attribute writes, both freed.
void BM_HeapFrameBuffer(benchmark::State& state)
{
    int64_t nTime = 0;
    for (auto _ : state) {
        auto* pDesc = static_cast<uint8_t*>(::operator new(sizeof(CDatBuf)));
        auto* pData = new uint8_t[kFrameBytes];
        std::memcpy(pDesc, &nTime, sizeof nTime);
        std::memcpy(pDesc + sizeof nTime, &pData, sizeof pData);
        benchmark::DoNotOptimize(pDesc);
        benchmark::DoNotOptimize(pData);
        delete[] pData;
        ::operator delete(pDesc);
        nTime += 200000;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeapFrameBuffer)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

// The engine's objects made on the heap each time, as without pools: a standalone descriptor and block.
void BM_StandaloneFrameBuffer(benchmark::State& state)
{
    for (auto _ : state) {
        CDatBuf* pBuf = nullptr;
        CDatBlk* pBlk = nullptr;
        if (!CDatBuf::Create(&pBuf) || CDatBlk::Create(&pBlk, kFrameBytes) != 0) {
            state.SkipWithError("no memory");
            break;
        }
        pBuf->AttachDatBlk(pBlk, 0, kFrameBytes);
        benchmark::DoNotOptimize(pBuf);
        pBuf->Release();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StandaloneFrameBuffer);

} // namespace
