// What the call recorder costs. The writer's work per 20 ms frame: the mix over six inputs (two of them 16000 Hz
// mono, up-mixed and resampled) plus CWmaSink::WriteSample on the FFmpeg backend, beside its floor, the same
// frames encoded and muxed by direct libavcodec/libavformat calls. And the render thread's cost: ProcessInput
// on a speaker input of a recording recorder, beside a bare CRefQueue::Push.
#include <cmath>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

#include "comp/libKXEng/graph/topo.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "nodes/rec/rec.h"
#include "nodes/rec/rec_mixer.h"
#include "nodes/rec/wma_sink.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrameSamples = 1920;
const char16_t* const kNullFile = u"/dev/null";

std::vector<int16_t> Tone(int nFrames, int nChannels, int nRate, double dFreq)
{
    std::vector<int16_t> samples;
    for (int i = 0; i < nFrames; ++i)
        for (int c = 0; c < nChannels; ++c)
            samples.push_back(static_cast<int16_t>(6000 * std::sin(2 * M_PI * dFreq * i / nRate)));
    return samples;
}

CRefHolder<CDatBuf> MakeBuf(const std::vector<int16_t>& samples, int32_t nRate, int32_t nChannels)
{
    CRefHolder<CDatBuf> buf;
    CDatBuf::Create(buf.Put());
    const auto nBytes = static_cast<int32_t>(samples.size() * 2);
    CDatBlk* pBlk = nullptr;
    CDatBlk::Create(&pBlk, nBytes);
    std::memcpy(pBlk->GetData(), samples.data(), static_cast<size_t>(nBytes));
    buf->AttachDatBlk(pBlk, 0, nBytes);
    buf->SetUID(nRate, nChannels);
    return buf;
}

// The six inputs of a busy call: the local side, two 16000 Hz mono speakers and three 48000 Hz stereo ones.
struct SixInputs {
    CRefHolder<CDatBuf> bufs[CRecMixer::kInputCount];
    const CDatBuf* ptrs[CRecMixer::kInputCount] = {};

    SixInputs()
    {
        for (int32_t nPin = 1; nPin < CRecMixer::kInputCount; ++nPin) {
            const bool bWide = nPin == 2 || nPin == 3;
            bufs[nPin] = bWide ? MakeBuf(Tone(320, 1, 16000, 300.0 * nPin), 16000, 1)
                               : MakeBuf(Tone(960, 2, kRate, 300.0 * nPin), kRate, 2);
            ptrs[nPin] = bufs[nPin].Get();
        }
    }
};

void BM_RecWriterFrame(benchmark::State& state)
{
    SixInputs inputs;
    CRecMixer mixer;
    CWmaSink sink;
    sink.InitComAndLibs(u"/usr/lib/");
    sink.SetProfileIndex(CWmaSink::kRecorderProfile);
    sink.SetInputFormat();
    sink.SetTags();
    if (sink.Open(kNullFile) != S_OK) {
        state.SkipWithError("the FFmpeg writer did not open");
        return;
    }
    for (auto _ : state) {
        mixer.Mix(inputs.ptrs);
        benchmark::DoNotOptimize(sink.WriteSample(reinterpret_cast<const uint8_t*>(mixer.GetMix()), 3840));
    }
    state.SetItemsProcessed(state.iterations());
    sink.Close();
}
BENCHMARK(BM_RecWriterFrame);

// The mix alone, to show what of the writer's frame is the mix and what the encoder.
void BM_RecMixSixInputs(benchmark::State& state)
{
    SixInputs inputs;
    CRecMixer mixer;
    for (auto _ : state) benchmark::DoNotOptimize(mixer.Mix(inputs.ptrs));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecMixSixInputs);

int DiscardPacket(void*, uint8_t*, int nLen) { return nLen; }

// The floor: the same 20 ms frames into wmav2 and the ASF muxer by direct calls, into an output that keeps
// nothing.
void BM_RecWriterFloor(benchmark::State& state)
{
    const std::vector<int16_t> frame = Tone(960, 2, kRate, 440.0);
    const AVCodec* pWma = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    AVFormatContext* pFormat = nullptr;
    avformat_alloc_output_context2(&pFormat, nullptr, "asf", nullptr);
    auto* pIoBuffer = static_cast<unsigned char*>(av_malloc(32768));
    AVIOContext* pIo = avio_alloc_context(pIoBuffer, 32768, 1, nullptr, nullptr, &DiscardPacket, nullptr);
    pFormat->pb = pIo;
    AVStream* pStream = avformat_new_stream(pFormat, nullptr);
    AVCodecContext* pCodec = avcodec_alloc_context3(pWma);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&pCodec->ch_layout, &stereo);
    pCodec->sample_rate = kRate;
    pCodec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    pCodec->bit_rate = 128000;
    pCodec->time_base = AVRational{1, kRate};
    pCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    avcodec_open2(pCodec, pWma, nullptr);
    avcodec_parameters_from_context(pStream->codecpar, pCodec);
    pStream->time_base = AVRational{1, kRate};
    if (avformat_write_header(pFormat, nullptr) < 0) {
        state.SkipWithError("the muxer did not start");
        return;
    }
    AVAudioFifo* pFifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 4096);
    AVFrame* pFrame = av_frame_alloc();
    pFrame->nb_samples = pCodec->frame_size;
    pFrame->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_copy(&pFrame->ch_layout, &stereo);
    av_frame_get_buffer(pFrame, 0);
    AVPacket* pPacket = av_packet_alloc();
    std::vector<float> planar(2 * 960);
    int64_t nPts = 0;
    for (auto _ : state) {
        for (int i = 0; i < 960; ++i) {
            planar[i] = frame[2 * i] / 32768.0f;
            planar[960 + i] = frame[2 * i + 1] / 32768.0f;
        }
        void* apPlanes[2] = {planar.data(), planar.data() + 960};
        av_audio_fifo_write(pFifo, apPlanes, 960);
        while (av_audio_fifo_size(pFifo) >= pCodec->frame_size) {
            av_frame_make_writable(pFrame);
            av_audio_fifo_read(pFifo, reinterpret_cast<void**>(pFrame->data), pCodec->frame_size);
            pFrame->pts = nPts;
            nPts += pCodec->frame_size;
            avcodec_send_frame(pCodec, pFrame);
            while (avcodec_receive_packet(pCodec, pPacket) >= 0) {
                av_packet_rescale_ts(pPacket, pCodec->time_base, pStream->time_base);
                pPacket->stream_index = 0;
                av_interleaved_write_frame(pFormat, pPacket);
            }
        }
        avio_flush(pIo);
    }
    state.SetItemsProcessed(state.iterations());
    av_write_trailer(pFormat);
    av_packet_free(&pPacket);
    av_frame_free(&pFrame);
    av_audio_fifo_free(pFifo);
    avcodec_free_context(&pCodec);
    av_freep(&pIo->buffer);
    avio_context_free(&pIo);
    avformat_free_context(pFormat);
}
BENCHMARK(BM_RecWriterFloor);

// A render thread's hand-over while a recording runs; the writer thread consumes in step, one frame per push.
void BM_RecProcessInput(benchmark::State& state)
{
    CTopo topo; // outlives the recorder, which leaves its context when it goes
    CRec rec;
    topo.Init();
    topo.AddNode(&rec)->StartParser();
    rec.SetFilePath(kNullFile);
    if (rec.StartRecorder() != RES_OK) {
        state.SkipWithError("the recorder did not start");
        return;
    }
    CRefHolder<CDatBuf> buf = MakeBuf(Tone(960, 2, kRate, 440.0), kRate, 2);
    for (auto _ : state) benchmark::DoNotOptimize(rec.ProcessInput(2, buf.Get()));
    state.SetItemsProcessed(state.iterations());
    rec.StopRecorder();
    topo.Uninit();
}
BENCHMARK(BM_RecProcessInput)->UseRealTime();

// The floor: appending a reference to a locked queue (emptied every 512 pushes, as a consumer would).
void BM_RefQueuePush(benchmark::State& state)
{
    CRefQueue queue;
    CRefHolder<CDatBuf> buf = MakeBuf(Tone(960, 2, kRate, 440.0), kRate, 2);
    int nCount = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(queue.Push(buf.Get()));
        if (++nCount == 512) {
            queue.Clear();
            nCount = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RefQueuePush);

} // namespace
