// What each send-chain node costs per 20 ms block of 48 kHz stereo (3840 bytes) pushed through it in a graph
// node, beside its floor: the bare DSP object on the same block, or for the pass-through paths a descriptor
// copy (CopyFrom) plus a 3840-byte copy. Each node run includes refilling the source block, as its floor does.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "comp/libKXEng/graph/topo.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "nodes/sendchain/prep_agc.h"
#include "nodes/sendchain/prep_vad.h"
#include "nodes/sendchain/speex_ec.h"
#include "nodes/sendchain/speex_ns_ex.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kChannels = 2;
constexpr int32_t kFrames = 960;
constexpr int32_t kBytes = kFrames * kChannels * 2;

// A voice-like block: tones with harmonics and a little noise, the same on both channels.
std::vector<int16_t> VoiceBlock(int32_t nPhase)
{
    std::vector<int16_t> v;
    uint32_t nState = 1;
    for (int32_t i = 0; i < kFrames; ++i) {
        nState = nState * 1664525u + 1013904223u;
        const double t = static_cast<double>(nPhase + i) / kRate;
        const double d = 3000 * std::sin(2 * M_PI * 220 * t) + 1500 * std::sin(2 * M_PI * 660 * t) +
                         static_cast<int>(nState >> 23) - 256;
        v.push_back(static_cast<int16_t>(d));
        v.push_back(static_cast<int16_t>(d));
    }
    return v;
}

CParStrmType* NewBlockType()
{
    CPCMStrmType* pType = nullptr;
    CPCMStrmType::Create(&pType, kRate, kChannels, 16, STRM_FRAME_DURATION);
    return pType;
}

// The two ends of the chain: a push source (its own thread in the product; here the benchmark loop) and a
// sink that only counts.
class CEnd : public CParserBase {
public:
    CEnd(const char* pszName, int32_t nInputs, int32_t nOutputs)
        : CParserBase(pszName), m_nInputs(nInputs), m_nOutputs(nOutputs)
    {
    }
    int32_t GetInputCount(int32_t* pnCount) override { return ReportCount(pnCount, m_nInputs); }
    int32_t GetOutputCount(int32_t* pnCount) override { return ReportCount(pnCount, m_nOutputs); }
    int32_t GetInputType(int32_t, int32_t, CParStrmType**) override { return RES_NO_MORE_ITEMS; }
    int32_t SetInputType(int32_t, const CParStrmType*) override { return RES_OK; }
    int32_t GetOutputType(int32_t, int32_t, CParStrmType**) override { return RES_NO_MORE_ITEMS; }
    int32_t SetOutputType(int32_t, const CParStrmType*) override { return RES_OK; }
    int32_t ProcessInput(int32_t, CDatBuf* pBuf) override
    {
        m_nBytes += pBuf->GetLength();
        return RES_OK;
    }
    int32_t ProcessOutput(int32_t, CDatBuf*) override { return RES_NO_MORE_ITEMS; }
    int32_t GetInputBufferReq(int32_t, BufferReq* pReq) override { return Req(pReq); }
    int32_t GetOutputBufferReq(int32_t, BufferReq* pReq) override { return Req(pReq); }
    int32_t StartParser() override { return RES_OK; }
    int32_t StopParser() override { return RES_OK; }
    uint32_t GetParserFlags() const override
    {
        return m_nInputs == 0 ? PARSER_FLAG_SOURCE | PARSER_FLAG_OWN_THREAD : PARSER_FLAG_RENDERER;
    }

    int64_t m_nBytes = 0;

private:
    static int32_t Req(BufferReq* pReq)
    {
        *pReq = BufferReq{1, kBytes, 0};
        return RES_OK;
    }
    int32_t m_nInputs;
    int32_t m_nOutputs;
};

// source -> node -> sink at 48 kHz stereo, started. The node is made after the chain and goes before it, after
// Uninit has unlinked it.
class CChain {
public:
    CChain() { m_topo.Init(); }
    ~CChain() { m_topo.Uninit(); }
    void Uninit() { m_topo.Uninit(); }

    bool Build(CParserBase* pNode)
    {
        CTopoNode* pSrc = m_topo.AddNode(&m_source);
        CTopoNode* pNodeNode = m_topo.AddNode(pNode);
        CTopoNode* pSink = m_topo.AddNode(&m_sink);
        m_type.Attach(NewBlockType());
        return m_topo.Connect(pSrc, 0, pNodeNode, 0, m_type.Get(), 0) == 0 &&
               m_topo.Connect(pNodeNode, 0, pSink, 0, m_type.Get(), 0) == 0 && m_topo.Start() == 0;
    }

    // One block from the source, refilled with the same samples, through the node into the sink.
    int32_t PushOne(const std::vector<int16_t>& block, uint32_t nFlags)
    {
        CParserNotify* pNotify = m_source.GetNotify();
        CRefHolder<CDatBuf> buf;
        int32_t nRes = pNotify->GetOutputBuffer(0, buf.Put());
        if (nRes != RES_OK) return nRes;
        uint8_t* pData = nullptr;
        buf->GetData(nullptr, &pData);
        memcpy(pData, block.data(), kBytes);
        buf->SetLength(kBytes);
        buf->SetFlags(nFlags);
        buf->SetStrmType(m_type.Get());
        return pNotify->DeliverOutput(0, buf.Get());
    }

private:
    CTopo m_topo; // declared first: the nodes unregister from its context when they go
    CEnd m_source{"source", 0, 1};
    CEnd m_sink{"sink", 1, 0};
    CRefHolder<CParStrmType> m_type;
};

// fnSetUp switches the node as the benchmark needs.
template <class TNode, class SetUp>
void RunChain(benchmark::State& state, SetUp fnSetUp)
{
    const std::vector<int16_t> block = VoiceBlock(0);
    CChain chain;
    TNode node;
    fnSetUp(node);
    if (!chain.Build(&node)) state.SkipWithError("linking failed");
    chain.PushOne(block, DBF_ST | DBF_TSO); // the stream's first block carries its type
    for (auto _ : state) benchmark::DoNotOptimize(chain.PushOne(block, DBF_TSO));
    state.SetBytesProcessed(state.iterations() * kBytes);
    chain.Uninit();
}

void BM_NsOff(benchmark::State& state)
{
    RunChain<CSpeexNsEx>(state, [](CSpeexNsEx&) {});
}

void BM_NsOn(benchmark::State& state)
{
    RunChain<CSpeexNsEx>(state, [](CSpeexNsEx& ns) { ns.EnableNs(true); });
}

void BM_Ec(benchmark::State& state)
{
    RunChain<CSpeexEC>(state, [](CSpeexEC&) {});
}

void BM_Vad(benchmark::State& state)
{
    RunChain<CPrepVad>(state, [](CPrepVad& vad) { vad.EnableOutput(true); });
}

void BM_AgcOn(benchmark::State& state)
{
    RunChain<CPrepAgc>(state, [](CPrepAgc& agc) { agc.EnableAgc(true); });
}

// Floors.
template <class I>
std::unique_ptr<audiodsp::IDsp, DspReleaser> MakeObject(int nType, I** ppI)
{
    audiodsp::IDsp* pDsp = nullptr;
    audiodsp::CreateDsp(nType, &pDsp);
    *ppI = dynamic_cast<I*>(pDsp);
    return std::unique_ptr<audiodsp::IDsp, DspReleaser>(pDsp);
}

void BM_FloorVqeInPlace(benchmark::State& state)
{
    const std::vector<int16_t> block = VoiceBlock(0);
    std::vector<int16_t> work(block.size());
    audiodsp::IVqe* pVqe = nullptr;
    auto pOwner = MakeObject(audiodsp::DSP_VQE, &pVqe);
    for (auto _ : state) {
        memcpy(work.data(), block.data(), kBytes);
        benchmark::DoNotOptimize(pVqe->ProcessInPlace(work.data(), kRate, kChannels, kFrames * kChannels));
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_FloorVadProcess(benchmark::State& state)
{
    const std::vector<int16_t> block = VoiceBlock(0);
    std::vector<int16_t> work(block.size());
    audiodsp::IVad* pVad = nullptr;
    auto pOwner = MakeObject(audiodsp::DSP_VAD, &pVad);
    for (auto _ : state) {
        memcpy(work.data(), block.data(), kBytes);
        int nVoice = 0;
        int nSpare = 0;
        float fMeasure = 0;
        benchmark::DoNotOptimize(
            pVad->Process(work.data(), kFrames * kChannels, kRate, &nVoice, &nSpare, &fMeasure, kChannels, 0));
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_FloorAgcInPlace(benchmark::State& state)
{
    const std::vector<int16_t> block = VoiceBlock(0);
    std::vector<int16_t> work(block.size());
    audiodsp::IAgc* pAgc = nullptr;
    auto pOwner = MakeObject(audiodsp::DSP_AGC, &pAgc);
    for (auto _ : state) {
        memcpy(work.data(), block.data(), kBytes);
        benchmark::DoNotOptimize(pAgc->ProcessInPlace(work.data(), kRate, kChannels, kFrames));
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

// The pass-through floor: one block copy into a buffer and one descriptor copy that shares it.
void BM_FloorCopyFromAndCopy(benchmark::State& state)
{
    const std::vector<int16_t> block = VoiceBlock(0);
    CRefHolder<CDatBlk> blk;
    CDatBlk::Create(blk.Put(), kBytes);
    CRefHolder<CDatBuf> src;
    CRefHolder<CDatBuf> dst;
    CDatBuf::Create(src.Put());
    CDatBuf::Create(dst.Put());
    src->SetDatBlk(blk.Get(), 0, kBytes);
    CRefHolder<CParStrmType> type;
    type.Attach(NewBlockType());
    src->SetStrmType(type.Get());
    for (auto _ : state) {
        memcpy(blk->GetData(), block.data(), kBytes);
        benchmark::DoNotOptimize(dst->CopyFrom(src.Get()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

} // namespace

BENCHMARK(BM_NsOff);
BENCHMARK(BM_NsOn);
BENCHMARK(BM_Ec);
BENCHMARK(BM_Vad);
BENCHMARK(BM_AgcOn);
BENCHMARK(BM_FloorVqeInPlace);
BENCHMARK(BM_FloorVadProcess);
BENCHMARK(BM_FloorAgcInPlace);
BENCHMARK(BM_FloorCopyFromAndCopy);
