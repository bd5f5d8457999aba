// The background path as the graph wires it: a 44100 Hz stereo source -> background resampler -> capture
// mixer input 1, linked at 48000 Hz stereo, with the microphone on input 0. A silent microphone gets back
// exactly what libspeexdsp makes of the background, frame after frame.
#include <cmath>
#include <cstring>
#include <memory>

#include <speex/speex_resampler.h>

#include "nodes/capmix/capture_mix.h"
#include "nodes/capmix/resample_prep.h"
#include "tests/nodes/common/node_chain.h"

namespace {

using testkit::CFakeNode;
using testkit::FakeType;

// Wires two fake sources, the resampler, the mixer and a recording sink into one running graph,
// then compares the sink's samples with a reference computed directly by libspeexdsp. Push plays
// the part of a source: it fills a buffer obtained from the graph and delivers it downstream,
// where the sink callback appends the result to m_out. The background is pushed completely before
// the first microphone frame, so each frame finds its background already queued.
class BackgroundChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_topo.Init(), 0);
        m_mix.SetOutputCount(1);
        const uint32_t nSource = PARSER_FLAG_SOURCE | PARSER_FLAG_OWN_THREAD;
        m_pMic = Own<CFakeNode>("mic", 0, 1, nSource);
        m_pBg = Own<CFakeNode>("music", 0, 1, nSource);
        m_pSink = Own<CFakeNode>("sink", 1, 0, PARSER_FLAG_RENDERER);
        // Both requests hold 20 ms of 16-bit stereo: 960 frames x 4 bytes = 3840 at 48000 Hz, 882
        // x 4 = 3528 at 44100 Hz.
        m_pMic->out.req = BufferReq{1, 3840, 0};
        m_pBg->out.req = BufferReq{1, 3528, 0};
        m_pBg->out.types = {FakeType::Pcm(44100, 2)};
        m_pSink->fnProcessInput = [this](int32_t, CDatBuf* pBuf) {
            int32_t nLen = 0;
            uint8_t* pData = nullptr;
            pBuf->GetData(&nLen, &pData);
            const auto* pSamples = reinterpret_cast<const int16_t*>(pData);
            m_out.insert(m_out.end(), pSamples, pSamples + nLen / 2);
            return RES_OK;
        };
        CTopoNode* pMic = m_topo.AddNode(m_pMic);
        CTopoNode* pBg = m_topo.AddNode(m_pBg);
        CTopoNode* pRes = m_topo.AddNode(&m_res);
        CTopoNode* pMix = m_topo.AddNode(&m_mix);
        CTopoNode* pSink = m_topo.AddNode(m_pSink);
        CRefHolder<CParStrmType> link;
        link.Attach(FakeType::Pcm(48000, 2).Create());
        ASSERT_EQ(m_topo.Connect(pMic, 0, pMix, 0, link.Get(), 0), 0);
        ASSERT_EQ(m_topo.Connect(pMix, 0, pSink, 0, link.Get(), 0), 0);
        ASSERT_EQ(m_topo.Connect(pBg, 0, pRes, 0, nullptr, 0), 0); // the source's own format
        ASSERT_EQ(m_topo.Connect(pRes, 0, pMix, 1, link.Get(), 0), 0);
        ASSERT_EQ(m_topo.Start(), 0);
    }
    void TearDown() override { m_topo.Uninit(); }

    template <class T, class... Args>
    T* Own(Args&&... args)
    {
        T* p = new T(std::forward<Args>(args)...);
        m_owned.emplace_back(p);
        return p;
    }
    static int32_t Push(CFakeNode* pSource, const std::vector<int16_t>& samples, int64_t nTimestamp,
                        const FakeType& type)
    {
        CParserNotify* pNotify = pSource->GetNotify();
        CRefHolder<CDatBuf> buf;
        if (pNotify->GetOutputBuffer(0, buf.Put()) != RES_OK) return RES_FAIL;
        uint8_t* pData = nullptr;
        buf->GetData(nullptr, &pData);
        // Copies without a size check, so samples must fit the block that the source's request
        // asked for.
        memcpy(pData, samples.data(), samples.size() * 2);
        buf->SetLength(static_cast<int32_t>(samples.size() * 2));
        buf->SetTimestamp(nTimestamp);
        CRefHolder<CParStrmType> t;
        t.Attach(type.Create());
        buf->SetStrmType(t.Get());
        return pNotify->DeliverOutput(0, buf.Get());
    }

    CTopo m_topo; // first: the nodes unregister from its context when they go
    // The clock stays at 0 ms, so the mixer never reaches the point where it sends background out
    // without a microphone.
    testkit::CManualClockScope m_clock{0};
    std::vector<std::unique_ptr<CParserBase>> m_owned;
    CResamplePrep m_res;
    CCaptureMix m_mix;
    CFakeNode* m_pMic = nullptr;
    CFakeNode* m_pBg = nullptr;
    CFakeNode* m_pSink = nullptr;
    std::vector<int16_t> m_out;
};

TEST_F(BackgroundChain, SilentMicrophoneCarriesTheResampledBackground)
{
    ASSERT_EQ(m_mix.EnableBackgroundMusic(true), RES_OK);
    ASSERT_EQ(m_res.SetActive(true), RES_OK);
    int nErr = 0;
    // One mono resampler per channel serves as the reference. Each keeps its filter history from
    // block to block, so both must live through the whole loop.
    SpeexResamplerState* apRef[2] = {speex_resampler_init(1, 44100, 48000, 10, &nErr),
                                     speex_resampler_init(1, 44100, 48000, 10, &nErr)};
    std::vector<int16_t> expected;
    constexpr int kBlocks = 20;
    for (int k = 0; k < kBlocks; ++k) {
        std::vector<int16_t> in(882 * 2);
        std::vector<int16_t> channels[2];
        for (int i = 0; i < 882; ++i) {
            // Time runs on across blocks (block 1 starts at sample 882), so the tones have no jump
            // at a block edge. The different tones and levels on left and right make swapped
            // channels show.
            const double t = static_cast<double>(882 * k + i) / 44100;
            in[2 * i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 500 * t));
            in[2 * i + 1] = static_cast<int16_t>(7000 * std::sin(2 * M_PI * 1300 * t));
            channels[0].push_back(in[2 * i]);
            channels[1].push_back(in[2 * i + 1]);
        }
        std::vector<int16_t> out[2];
        for (int c = 0; c < 2; ++c) {
            // Room for 9600 samples is far more than the roughly 960 that 882 input samples yield,
            // so output space never limits the reference.
            out[c].resize(9600);
            spx_uint32_t nIn = 882;
            spx_uint32_t nOut = 9600;
            speex_resampler_process_int(apRef[c], 0, channels[c].data(), &nIn, out[c].data(), &nOut);
            out[c].resize(nOut);
        }
        for (size_t i = 0; i < out[0].size(); ++i) {
            expected.push_back(out[0][i]);
            expected.push_back(out[1][i]);
        }
        // Timestamps count 10000 units per ms, so 200000 is one 20 ms block.
        ASSERT_EQ(Push(m_pBg, in, int64_t{k} * 200000, FakeType::Pcm(44100, 2)), RES_OK);
    }
    for (SpeexResamplerState* p : apRef) speex_resampler_destroy(p);

    const std::vector<int16_t> silence(1920, 0);
    // 15 microphone frames (300 ms) against 20 background blocks (400 ms) leave a surplus, so no
    // frame runs short of background.
    constexpr int kFrames = 15;
    for (int j = 0; j < kFrames; ++j)
        ASSERT_EQ(Push(m_pMic, silence, int64_t{j} * 200000, FakeType::Pcm(48000, 2)), RES_OK);
    ASSERT_EQ(m_out.size(), size_t{kFrames} * 1920);
    // The reference covers all 20 blocks; only the part that the 15 frames carried is compared.
    expected.resize(m_out.size());
    EXPECT_EQ(m_out, expected);
}

} // namespace
