// What the capture mixer and the background resampler cost per 20 ms frame, each beside its floor:
// - the capture mixer's output 0 with background music off, against a descriptor copy (CopyFrom) plus the four
//   side-queue appends it makes;
// - output 0 with background music on (one background buffer queued per frame), against a bare 1920-sample
//   soft mix plus a frame copy;
// - the background resampler for 44100 Hz stereo -> 48000 Hz stereo and 48000 Hz mono -> 48000 Hz stereo,
//   against the bare libspeexdsp calls on the same blocks (two single-channel resamplers, as the node runs) and
//   libswresample's swr_convert for the same conversion.
#include <cmath>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "nodes/capmix/capture_mix.h"
#include "nodes/capmix/resample_prep.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "nodes/mix/soft_mix.h"

namespace {

constexpr int32_t kFrameBytes = 3840; // 20 ms of 48 kHz stereo
constexpr int64_t kFrameUnits = 200000;

std::vector<int16_t> Tone(int32_t nFrames, int32_t nChannels, int32_t nRate)
{
    std::vector<int16_t> v;
    for (int32_t i = 0; i < nFrames; ++i)
        for (int32_t c = 0; c < nChannels; ++c)
            v.push_back(static_cast<int16_t>(9000 * std::sin(2 * M_PI * (440 + 110 * c) * i / nRate)));
    return v;
}

CRefHolder<CPCMStrmType> Type(int32_t nRate, int32_t nChannels)
{
    CRefHolder<CPCMStrmType> type;
    CPCMStrmType::Create(type.Put(), nRate, nChannels, 16, STRM_FRAME_DURATION);
    return type;
}

// A standalone buffer holding the samples, or nBytes of silence.
CRefHolder<CDatBuf> Buffer(const std::vector<int16_t>& samples, int32_t nBytes = -1)
{
    const int32_t nLen = nBytes >= 0 ? nBytes : static_cast<int32_t>(samples.size() * 2);
    CRefHolder<CDatBuf> buf;
    CDatBuf::Create(buf.Put());
    CRefHolder<CDatBlk> blk;
    CDatBlk::Create(blk.Put(), nLen);
    if (nBytes < 0) memcpy(blk->GetData(), samples.data(), static_cast<size_t>(nLen));
    buf->SetDatBlk(blk.Get(), 0, nLen);
    return buf;
}

// Capture mixer.

void BM_CaptureMixBackgroundOff(benchmark::State& state)
{
    CCaptureMix mix;
    mix.SetOutputCount(2);
    CRefHolder<CPCMStrmType> type = Type(48000, 2);
    mix.SetInputType(0, type.Get());
    CRefHolder<CDatBuf> mic = Buffer(Tone(960, 2, 48000));
    mic->SetStrmType(type.Get());
    CRefHolder<CDatBuf> out = Buffer({}, 0);
    for (auto _ : state) {
        mix.ProcessInput(0, mic.Get());
        benchmark::DoNotOptimize(mix.ProcessOutput(0, out.Get()));
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

void BM_FloorCopyAndFourPushes(benchmark::State& state)
{
    CRefHolder<CDatBuf> mic = Buffer(Tone(960, 2, 48000));
    CRefHolder<CDatBuf> out = Buffer({}, 0);
    CRefQueue queues[4];
    for (auto _ : state) {
        out->CopyFrom(mic.Get());
        for (CRefQueue& queue : queues) {
            if (queue.GetCount() > 2) queue.Clear();
            queue.Push(out.Get());
        }
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

void BM_CaptureMixBackgroundOn(benchmark::State& state)
{
    CCaptureMix mix;
    mix.SetOutputCount(2);
    CRefHolder<CPCMStrmType> type = Type(48000, 2);
    mix.SetInputType(0, type.Get());
    mix.EnableBackgroundMusic(true);
    CRefHolder<CDatBuf> mic = Buffer(Tone(960, 2, 48000));
    // A ring of background buffers, each re-stamped when it comes round (by then the node has let it go).
    std::vector<CRefHolder<CDatBuf>> ring(8);
    for (CRefHolder<CDatBuf>& bg : ring) {
        bg = Buffer(Tone(960, 2, 44100));
        bg->SetStrmType(type.Get());
    }
    CRefHolder<CDatBuf> out = Buffer({}, kFrameBytes);
    int64_t nFrame = 0;
    auto queueBackground = [&](int64_t nAt) {
        CDatBuf* pBg = ring[static_cast<size_t>(nAt) % ring.size()].Get();
        pBg->SetTimestamp(nAt * kFrameUnits);
        mix.ProcessInput(1, pBg);
    };
    queueBackground(0);
    queueBackground(1);
    for (auto _ : state) {
        queueBackground(nFrame + 2);
        mic->SetTimestamp(nFrame * kFrameUnits);
        mix.ProcessInput(0, mic.Get());
        benchmark::DoNotOptimize(mix.ProcessOutput(0, out.Get()));
        ++nFrame;
    }
    // 1 when the last frame was really mixed (not passed through for want of background).
    uint8_t* pOut = nullptr;
    out->GetData(nullptr, &pOut);
    uint8_t* pMic = nullptr;
    mic->GetData(nullptr, &pMic);
    state.counters["mixed"] = memcmp(pOut, pMic, kFrameBytes) != 0;
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

void BM_FloorSoftMixAndFrameCopy(benchmark::State& state)
{
    const std::vector<int16_t> mic = Tone(960, 2, 48000);
    const std::vector<int16_t> bg = Tone(960, 2, 44100);
    std::vector<int16_t> frame(bg.size());
    std::vector<int16_t> out(mic.size());
    for (auto _ : state) {
        memcpy(frame.data(), bg.data(), kFrameBytes);
        for (size_t i = 0; i < out.size(); ++i) out[i] = SoftMix16(mic[i], frame[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

// Background resampler.

// Hands the node fresh pooled output buffers, as the graph node would.
class CPoolNotify : public CParserNotify {
public:
    CPoolNotify()
    {
        m_blocks.Init(kFrameBytes * 2, 4, false);
        m_bufs.Init(4, false);
    }
    int32_t DeliverOutput(int32_t, CDatBuf*) override { return RES_OK; }
    int32_t GetOutputBuffer(int32_t, CDatBuf** ppBuf) override
    {
        CDatBlk* pBlk = nullptr;
        if (m_bufs.Alloc(ppBuf) != RES_OK || m_blocks.Alloc(&pBlk) != RES_OK) return RES_FAIL;
        return (*ppBuf)->AttachDatBlk(pBlk, 0, pBlk->GetSize());
    }
    int32_t GetInputBuffer(int32_t, CDatBuf**) override { return RES_FAIL; }
    int32_t PullInput(int32_t, CDatBuf*, int32_t) override { return RES_FAIL; }
    int32_t SendEventUpstream(int32_t, int32_t, int32_t, int32_t) override { return RES_FAIL; }

private:
    CDatBlkAlloc m_blocks;
    CDatBufAlloc m_bufs;
};

struct Conversion {
    int32_t nInRate;
    int32_t nInChannels;
};
const Conversion kConversions[] = {{44100, 2}, {48000, 1}};

void BM_ResamplePrep(benchmark::State& state)
{
    const Conversion& conv = kConversions[state.range(0)];
    CPoolNotify notify;
    CResamplePrep node;
    node.SetNotify(&notify);
    node.SetInputType(0, Type(conv.nInRate, conv.nInChannels).Get());
    node.SetOutputType(0, Type(48000, 2).Get());
    if (node.SetActive(true) != RES_OK) state.SkipWithError("set-up failed");
    CRefHolder<CDatBuf> in = Buffer(Tone(conv.nInRate / 50, conv.nInChannels, conv.nInRate));
    CRefHolder<CDatBuf> out = Buffer({}, 0);
    for (auto _ : state) {
        node.ProcessInput(0, in.Get());
        benchmark::DoNotOptimize(node.ProcessOutput(0, out.Get()));
    }
    node.SetActive(false);
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

void BM_FloorSpeexTwoChannels(benchmark::State& state)
{
    int nErr = 0;
    SpeexResamplerState* apRes[2] = {speex_resampler_init(1, 44100, 48000, 10, &nErr),
                                     speex_resampler_init(1, 44100, 48000, 10, &nErr)};
    const std::vector<int16_t> channel = Tone(882, 1, 44100);
    std::vector<int16_t> out(9600);
    for (auto _ : state) {
        for (SpeexResamplerState* pRes : apRes) {
            spx_uint32_t nIn = static_cast<spx_uint32_t>(channel.size());
            spx_uint32_t nOut = static_cast<spx_uint32_t>(out.size());
            speex_resampler_process_int(pRes, 0, channel.data(), &nIn, out.data(), &nOut);
            benchmark::DoNotOptimize(nOut);
        }
    }
    for (SpeexResamplerState* pRes : apRes) speex_resampler_destroy(pRes);
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

void BM_FloorSwrConvert(benchmark::State& state)
{
    const Conversion& conv = kConversions[state.range(0)];
    AVChannelLayout inLayout;
    AVChannelLayout outLayout;
    av_channel_layout_default(&inLayout, conv.nInChannels);
    av_channel_layout_default(&outLayout, 2);
    SwrContext* pSwr = nullptr;
    swr_alloc_set_opts2(&pSwr, &outLayout, AV_SAMPLE_FMT_S16, 48000, &inLayout, AV_SAMPLE_FMT_S16, conv.nInRate, 0,
                        nullptr);
    if (pSwr == nullptr || swr_init(pSwr) < 0) state.SkipWithError("swr set-up failed");
    const int32_t nInFrames = conv.nInRate / 50;
    const std::vector<int16_t> in = Tone(nInFrames, conv.nInChannels, conv.nInRate);
    std::vector<int16_t> out(9600 * 2);
    for (auto _ : state) {
        const uint8_t* pIn = reinterpret_cast<const uint8_t*>(in.data());
        uint8_t* pOut = reinterpret_cast<uint8_t*>(out.data());
        benchmark::DoNotOptimize(swr_convert(pSwr, &pOut, 9600, &pIn, nInFrames));
    }
    swr_free(&pSwr);
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

} // namespace

BENCHMARK(BM_CaptureMixBackgroundOff);
BENCHMARK(BM_FloorCopyAndFourPushes);
BENCHMARK(BM_CaptureMixBackgroundOn);
BENCHMARK(BM_FloorSoftMixAndFrameCopy);
// Argument 0: 44100 Hz stereo in; 1: 48000 Hz mono in; always 48000 Hz stereo out.
BENCHMARK(BM_ResamplePrep)->Arg(0)->Arg(1);
BENCHMARK(BM_FloorSpeexTwoChannels);
BENCHMARK(BM_FloorSwrConvert)->Arg(0)->Arg(1);
