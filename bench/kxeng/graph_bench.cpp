// What the graph costs per buffer: one 3840-byte block (20 ms of 48 kHz stereo) moved through five
// pass-through transform nodes, pushed from the source or pulled by the renderer. Encoding one such frame with
// Opus is measured alongside for scale.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <opus.h>

#include "comp/libKXEng/graph/rnd_base.h"
#include "comp/libKXEng/graph/topo.h"
#include "comp/libKXEng/graph/xform_parser_base.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kChannels = 2;
constexpr int32_t kFrameBytes = 3840;
constexpr int kChainLength = 5;

int32_t NewFrameType(CParStrmType** ppType)
{
    CPCMStrmType* pPcm = nullptr;
    int32_t nRes = CPCMStrmType::Create(&pPcm, kRate, kChannels, 16, STRM_FRAME_DURATION);
    *ppType = pPcm;
    return nRes;
}

// Holds the buffer it was given and copies it into the next output, as a processing node that works on whole
// frames does.
class CPassThrough : public CXFormParserBase {
public:
    CPassThrough() : CXFormParserBase("pass") {}
    ~CPassThrough() override { CRefPtr::Release(&m_pHeld); }

    int32_t GetInputTypeImpl(int32_t nIndex, CParStrmType** ppType) override
    {
        return nIndex == 0 ? NewFrameType(ppType) : RES_NO_MORE_ITEMS;
    }
    int32_t GetOutputTypeImpl(int32_t nIndex, CParStrmType** ppType) override
    {
        return GetInputTypeImpl(nIndex, ppType);
    }
    int32_t CheckInputType(const CParStrmType*) override { return RES_OK; }
    int32_t CheckOutputType(const CParStrmType*) override { return RES_OK; }
    int32_t ProcessInput(int32_t, CDatBuf* pBuf) override
    {
        CRefPtr::Assign(&m_pHeld, pBuf);
        return RES_OK;
    }
    int32_t ProcessOutput(int32_t, CDatBuf* pBuf) override
    {
        if (m_pHeld == nullptr) return m_nOutMode == LINK_MODE_PULL ? RES_NEED_INPUT : RES_NO_MORE_ITEMS;
        int32_t nLen = 0;
        uint8_t* pSrc = nullptr;
        uint8_t* pDst = nullptr;
        m_pHeld->GetData(&nLen, &pSrc);
        pBuf->GetData(nullptr, &pDst);
        memcpy(pDst, pSrc, nLen);
        pBuf->SetLength(nLen);
        pBuf->CopyProps(m_pHeld);
        CRefPtr::Release(&m_pHeld);
        return RES_OK;
    }
    int32_t StartParser() override { return RES_OK; }
    int32_t StopParser() override { return RES_OK; }

private:
    CDatBuf* m_pHeld = nullptr;
};

// The chain's source: fills a frame on request (pull) or hands one down when the benchmark asks (push).
class CFrameSource : public CParserBase {
public:
    CFrameSource() : CParserBase("source") {}
    int32_t GetInputCount(int32_t* pnCount) override
    {
        *pnCount = 0;
        return RES_OK;
    }
    int32_t GetOutputCount(int32_t* pnCount) override
    {
        *pnCount = 1;
        return RES_OK;
    }
    int32_t GetInputType(int32_t, int32_t, CParStrmType**) override { return RES_FAIL; }
    int32_t SetInputType(int32_t, const CParStrmType*) override { return RES_FAIL; }
    int32_t GetOutputType(int32_t, int32_t nIndex, CParStrmType** ppType) override
    {
        return nIndex == 0 ? NewFrameType(ppType) : RES_NO_MORE_ITEMS;
    }
    int32_t SetOutputType(int32_t, const CParStrmType*) override { return RES_OK; }
    int32_t SetOutputMode(int32_t, int32_t nMode) override { return nMode != LINK_MODE_NONE ? RES_OK : RES_FAIL; }
    int32_t ProcessInput(int32_t, CDatBuf*) override { return RES_FAIL; }
    int32_t ProcessOutput(int32_t, CDatBuf* pBuf) override { return Fill(pBuf); }
    int32_t GetInputBufferReq(int32_t, BufferReq*) override { return RES_FAIL; }
    int32_t GetOutputBufferReq(int32_t, BufferReq* pReq) override
    {
        *pReq = BufferReq{1, kFrameBytes, 0};
        return RES_OK;
    }
    int32_t StartParser() override { return RES_OK; }
    int32_t StopParser() override { return RES_OK; }
    uint32_t GetParserFlags() const override { return PARSER_FLAG_SOURCE | PARSER_FLAG_OWN_THREAD; }

    int32_t PushOne()
    {
        CDatBuf* pBuf = nullptr;
        int32_t nRes = GetOutputBuffer(0, &pBuf);
        if (nRes != RES_OK) return nRes;
        Fill(pBuf);
        nRes = GetNotify()->DeliverOutput(0, pBuf);
        pBuf->Release();
        return nRes;
    }

private:
    int32_t Fill(CDatBuf* pBuf)
    {
        pBuf->SetLength(kFrameBytes);
        pBuf->SetSeqValue(m_nSeq += STRM_FRAME_DURATION);
        pBuf->AddFlags(DBF_TSO);
        return RES_OK;
    }
    int64_t m_nSeq = 0;
};

// The chain's end: takes pushed frames, or pulls them in the benchmark's loop.
class CFrameSink : public CRndBase {
public:
    CFrameSink() : CRndBase("sink") {}
    int32_t GetInputType(int32_t, int32_t nIndex, CParStrmType** ppType) override
    {
        return nIndex == 0 ? NewFrameType(ppType) : RES_NO_MORE_ITEMS;
    }
    int32_t SetInputType(int32_t, const CParStrmType*) override { return RES_OK; }
    int32_t EnumInputMode(int32_t, int32_t nIndex, int32_t* pnMode) override
    {
        if (nIndex != 0) return RES_NO_MORE_ITEMS;
        *pnMode = m_nMode;
        return RES_OK;
    }
    int32_t SetInputMode(int32_t, int32_t) override { return RES_OK; }
    int32_t ProcessInput(int32_t, CDatBuf* pBuf) override
    {
        m_nBytes += pBuf->GetLength();
        return RES_OK;
    }
    int32_t GetInputBufferReq(int32_t, BufferReq* pReq) override
    {
        *pReq = BufferReq{1, kFrameBytes, 0};
        return RES_OK;
    }
    int32_t StartParser() override { return RES_OK; }
    int32_t StopParser() override { return RES_OK; }

    int32_t PullOne()
    {
        CDatBuf* pReq = nullptr;
        int32_t nRes = GetNotify()->GetInputBuffer(0, &pReq);
        if (nRes != RES_OK) return nRes;
        nRes = GetNotify()->PullInput(0, pReq, 0);
        m_nBytes += pReq->GetLength();
        pReq->Release();
        return nRes;
    }

    int32_t m_nMode = LINK_MODE_PUSH;
    int64_t m_nBytes = 0;
};

// source -> five pass-through nodes -> sink, linked from the sink backwards as the product graph links its
// receive chains: the sink's mode decides the mode of every link.
class CChain {
public:
    explicit CChain(int32_t nMode)
    {
        m_sink.m_nMode = nMode;
        m_topo.Init();
        std::vector<CTopoNode*> nodes{m_topo.AddNode(&m_source)};
        for (CPassThrough& pass : m_pass) nodes.push_back(m_topo.AddNode(&pass));
        nodes.push_back(m_topo.AddNode(&m_sink));
        for (size_t i = nodes.size() - 1; i > 0; --i)
            m_bOk &= m_topo.ConnectPin0(nodes[i - 1], nodes[i], nullptr, 0) == 0;
        m_bOk &= m_topo.Start() == 0;
    }
    ~CChain() { m_topo.Uninit(); }

    CTopo m_topo; // declared first: the nodes unregister from its context when they go
    CFrameSource m_source;
    CPassThrough m_pass[kChainLength];
    CFrameSink m_sink;
    bool m_bOk = true;
};

// One buffer per iteration, pushed down from the source or pulled up by the sink.
void BM_FrameThroughFiveNodes(benchmark::State& state, int32_t nMode)
{
    CChain chain(nMode);
    if (!chain.m_bOk) state.SkipWithError("linking failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(nMode == LINK_MODE_PUSH ? chain.m_source.PushOne() : chain.m_sink.PullOne());
    if (chain.m_sink.m_nBytes != static_cast<int64_t>(state.iterations()) * kFrameBytes)
        state.SkipWithError("frames lost");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK_CAPTURE(BM_FrameThroughFiveNodes, push, LINK_MODE_PUSH);
BENCHMARK_CAPTURE(BM_FrameThroughFiveNodes, pull, LINK_MODE_PULL);

// For scale: one 20 ms frame of the same format encoded with Opus at 64 kbit/s.
void BM_OpusEncodeFrameForScale(benchmark::State& state)
{
    int nError = 0;
    OpusEncoder* pEnc = opus_encoder_create(kRate, kChannels, OPUS_APPLICATION_VOIP, &nError);
    if (pEnc == nullptr) {
        state.SkipWithError("no encoder");
        return;
    }
    opus_encoder_ctl(pEnc, OPUS_SET_BITRATE(64000));
    std::vector<opus_int16> pcm(kFrameBytes / 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<opus_int16>((i * 2654435761u) >> 20);
    std::vector<unsigned char> packet(1500);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            opus_encode(pEnc, pcm.data(), kFrameBytes / 4, packet.data(), static_cast<opus_int32>(packet.size())));
    opus_encoder_destroy(pEnc);
}
BENCHMARK(BM_OpusEncodeFrameForScale);

} // namespace
