// Encode and decode cost per 20 ms frame: each wrapper as the encoder and decoder nodes drive it, and the bare
// library calls on the same frames, so that the wrapper's overhead shows as the ratio of the two.
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <opus/opus_custom.h>
#include <speex/speex.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audiocodec/adapter/adts.h"
#include "audiocodec/speex/speex_mono.h"
#include "audiocodec/speex/speex_stereo_dec.h"
#include "audiocodec/speex/speex_stereo_enc.h"
#include "audiocodec/wrappers/aacplus_dec_wrapper.h"
#include "audiocodec/wrappers/aacplus_enc_wrapper.h"
#include "audiocodec/wrappers/adapter_dec.h"
#include "audiocodec/wrappers/adapter_enc.h"
#include "audiocodec/wrappers/celt_wrappers.h"
#include "audiocodec/wrappers/pcm_wrappers.h"
#include "bench/audiocodec/bench_frames.h"
#include "platform/aacplus/aacplus_dec.h"
#include "platform/silk/silk_sdk.h"

namespace {

using namespace benchframes;

// One row of the wrapper benchmarks. The factories let each run start with a fresh coder.
// makeDecoder may be empty, as in the aacPlus row, as long as WrapperDecode is not registered for
// that row.
struct Codec {
    std::string name;
    int nRate;
    int nChannels;
    std::function<CEncBase*()> makeEncoder;
    std::function<CDecBase*()> makeDecoder;
};

// Buffers and encoder are made before the loop, so the time covers SetInput and GetEncoded. The
// encoder keeps its state while the 100 frames cycle, and at each wrap it meets a jump from the
// last frame back to the first.
void WrapperEncode(benchmark::State& state, const Codec& codec)
{
    Frames frames = MakeFrames(codec.nRate, codec.nChannels);
    std::vector<BufPtr> bufs = PcmBuffers(frames);
    std::unique_ptr<CEncBase> pEnc(codec.makeEncoder());
    std::vector<uint8_t> out(1380);
    int i = 0;
    for (auto _ : state) {
        pEnc->SetInput(bufs[static_cast<size_t>(i++ % kFrames)].get());
        benchmark::DoNotOptimize(pEnc->GetEncoded(out.data(), 1380));
    }
}

// Encodes the whole signal once, untimed, and then times the decoder on those packets in a cycle.
// The row needs a decoder factory: calling an empty std::function throws.
void WrapperDecode(benchmark::State& state, const Codec& codec)
{
    Frames frames = MakeFrames(codec.nRate, codec.nChannels);
    std::vector<BufPtr> pcm = PcmBuffers(frames);
    std::unique_ptr<CEncBase> pEnc(codec.makeEncoder());
    std::vector<BufPtr> encoded;
    // 3840 bytes are 20 ms of 16-bit stereo at 48000 Hz (960 x 2 x 2), the largest frame among the
    // rows.
    std::vector<uint8_t> out(3840);
    for (const BufPtr& pBuf : pcm) {
        pEnc->SetInput(pBuf.get());
        // GetEncoded has filled out before MakeBuf is entered, since its result is an argument.
        // MakeBuf copies the packet, so out is free for the next frame.
        encoded.push_back(MakeBuf(out.data(), pEnc->GetEncoded(out.data(), 1380)));
    }
    std::unique_ptr<CDecBase> pDec(codec.makeDecoder());
    int i = 0;
    for (auto _ : state) {
        pDec->SetInput(encoded[static_cast<size_t>(i++ % kFrames)].get());
        benchmark::DoNotOptimize(pDec->GetFrame(out.data(), 3840));
    }
}

// Bare libopus with the adapter's settings.
OpusEncoder* BareOpusEncoder(int nRate, int nChannels, int nBitRate)
{
    // The caller owns the encoder returned here and has to destroy it.
    int nError = 0;
    OpusEncoder* pEnc = opus_encoder_create(nRate, nChannels, OPUS_APPLICATION_AUDIO, &nError);
    opus_encoder_ctl(pEnc, OPUS_SET_COMPLEXITY(10));
    // Unconstrained variable rate: packet sizes may swing freely around the target bit rate.
    opus_encoder_ctl(pEnc, OPUS_SET_VBR_CONSTRAINT(0));
    // Keeps the encoder from coding stereo as mono by its own choice at low rates.
    opus_encoder_ctl(pEnc, OPUS_SET_FORCE_CHANNELS(nChannels));
    opus_encoder_ctl(pEnc, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
    opus_encoder_ctl(pEnc, OPUS_SET_BITRATE(nBitRate));
    opus_encoder_ctl(pEnc, OPUS_SET_INBAND_FEC(1));
    // In-band FEC needs an expected loss above zero; at 0 percent the encoder would add no
    // redundancy.
    opus_encoder_ctl(pEnc, OPUS_SET_PACKET_LOSS_PERC(3));
    return pEnc;
}

// Frame wraps the index itself, so i runs on without a modulus. The frame size passed is in
// samples per channel: 960 at 48000 Hz for mono and stereo alike.
void BareOpusEncode(benchmark::State& state, int nRate, int nChannels, int nBitRate)
{
    Frames frames = MakeFrames(nRate, nChannels);
    OpusEncoder* pEnc = BareOpusEncoder(nRate, nChannels, nBitRate);
    std::vector<uint8_t> out(1380);
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(opus_encode(pEnc, frames.Frame(i++), nRate / 50, out.data(), 1380));
    opus_encoder_destroy(pEnc);
}

// The packets come from an encoder with the settings of BareOpusEncode, and that encoder is gone
// before timing starts. The decoder state runs on from packet to packet, also across the wrap.
void BareOpusDecode(benchmark::State& state, int nRate, int nChannels, int nBitRate)
{
    Frames frames = MakeFrames(nRate, nChannels);
    OpusEncoder* pEnc = BareOpusEncoder(nRate, nChannels, nBitRate);
    std::vector<std::vector<uint8_t>> packets;
    for (int i = 0; i < kFrames; ++i) {
        std::vector<uint8_t> packet(1380);
        packet.resize(static_cast<size_t>(opus_encode(pEnc, frames.Frame(i), nRate / 50, packet.data(), 1380)));
        packets.push_back(packet);
    }
    opus_encoder_destroy(pEnc);
    int nError = 0;
    OpusDecoder* pDec = opus_decoder_create(nRate, nChannels, &nError);
    std::vector<int16_t> pcm(1920);
    int i = 0;
    for (auto _ : state) {
        const auto& packet = packets[static_cast<size_t>(i++ % kFrames)];
        // 960 is the room in pcm per channel, not the expected length: a 16000 Hz packet fills 320
        // of it. The closing 0 asks for the packet itself, not for the FEC data it may carry about
        // the one before.
        benchmark::DoNotOptimize(
            opus_decode(pDec, packet.data(), static_cast<int>(packet.size()), pcm.data(), 960, 0));
    }
    opus_decoder_destroy(pDec);
}

// Bare libopus custom mode at 48000 Hz with 960-sample frames, and its constant-size frames of the signal.
struct BareCelt {
    // Encoder and decoder both refer to the mode, so it is created first and destroyed last.
    OpusCustomMode* pMode;
    OpusCustomEncoder* pEnc;
    OpusCustomDecoder* pDec;
    Frames frames;
    std::vector<std::vector<uint8_t>> packets;

    // Codes all 100 frames on construction. Both CELT benchmarks do this work before timing, and
    // the encoder enters the timed loop with the state left by a full pass over the signal.
    BareCelt(int nChannels, int nBytes) : frames(MakeFrames(48000, nChannels))
    {
        int nError = 0;
        pMode = opus_custom_mode_create(48000, 960, &nError);
        pEnc = opus_custom_encoder_create(pMode, nChannels, &nError);
        pDec = opus_custom_decoder_create(pMode, nChannels, &nError);
        for (int i = 0; i < kFrames; ++i) {
            std::vector<uint8_t> packet(static_cast<size_t>(nBytes));
            // A negative error code becomes an empty packet; cast to size_t as it is, it would ask
            // for a huge one.
            packet.resize(static_cast<size_t>(
                std::max(0, opus_custom_encode(pEnc, frames.Frame(i), 960, packet.data(), nBytes))));
            packets.push_back(packet);
        }
    }
    ~BareCelt()
    {
        opus_custom_decoder_destroy(pDec);
        opus_custom_encoder_destroy(pEnc);
        opus_custom_mode_destroy(pMode);
    }
};

// nBytes sets the rate: 100 bytes every 20 ms are 40000 bit/s and 60 bytes are 24000, the rates of
// the CELT wrapper rows.
void BareCeltEncode(benchmark::State& state, int nChannels, int nBytes)
{
    BareCelt celt(nChannels, nBytes);
    std::vector<uint8_t> out(1380);
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(opus_custom_encode(celt.pEnc, celt.frames.Frame(i++), 960, out.data(), nBytes));
}

void BareCeltDecode(benchmark::State& state, int nChannels, int nBytes)
{
    BareCelt celt(nChannels, nBytes);
    std::vector<int16_t> pcm(1920);
    int i = 0;
    for (auto _ : state) {
        const auto& packet = celt.packets[static_cast<size_t>(i++ % kFrames)];
        benchmark::DoNotOptimize(
            opus_custom_decode(celt.pDec, packet.data(), static_cast<int>(packet.size()), pcm.data(), 960));
    }
}

// Bare libspeex: one encoder and bit buffer per channel coded (two for the two-part stereo forms).
void BareSpeexEncode(benchmark::State& state, int nRate, int nQuality, int nCoders)
{
    // The signal is mono whatever nCoders is: with 2 the same frame is coded twice, which gives
    // the cost of two coders without any step that splits or mixes stereo channels.
    Frames frames = MakeFrames(nRate, 1);
    const SpeexMode* pMode = nRate == 8000 ? &speex_nb_mode : &speex_wb_mode;
    std::vector<void*> states;
    std::vector<SpeexBits> bits(static_cast<size_t>(nCoders));
    for (int c = 0; c < nCoders; ++c) {
        states.push_back(speex_encoder_init(pMode));
        speex_encoder_ctl(states.back(), SPEEX_SET_QUALITY, &nQuality);
        speex_bits_init(&bits[static_cast<size_t>(c)]);
    }
    std::vector<char> out(1380);
    std::vector<int16_t> samples(static_cast<size_t>(nRate / 50));
    int i = 0;
    for (auto _ : state) {
        for (int c = 0; c < nCoders; ++c) {
            // speex_encode_int takes a non-const pointer, so each coder gets a fresh copy of the
            // frame; the copying is part of the measured time.
            std::memcpy(samples.data(), frames.Frame(i), samples.size() * 2);
            // Without the reset the new frame would be appended to the bits of the one before.
            speex_bits_reset(&bits[static_cast<size_t>(c)]);
            speex_encode_int(states[static_cast<size_t>(c)], samples.data(), &bits[static_cast<size_t>(c)]);
            benchmark::DoNotOptimize(speex_bits_write(&bits[static_cast<size_t>(c)], out.data(), 1380));
        }
        ++i;
    }
    for (int c = 0; c < nCoders; ++c) {
        speex_encoder_destroy(states[static_cast<size_t>(c)]);
        speex_bits_destroy(&bits[static_cast<size_t>(c)]);
    }
}

void BareSpeexDecode(benchmark::State& state, int nRate, int nQuality, int nCoders)
{
    // A single encoder makes the packets, and with nCoders 2 both decoders read the same ones. One
    // bit buffer serves first the encoder and then the decoders.
    Frames frames = MakeFrames(nRate, 1);
    const SpeexMode* pMode = nRate == 8000 ? &speex_nb_mode : &speex_wb_mode;
    void* pEnc = speex_encoder_init(pMode);
    speex_encoder_ctl(pEnc, SPEEX_SET_QUALITY, &nQuality);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<std::vector<char>> packets;
    std::vector<int16_t> samples(static_cast<size_t>(nRate / 50));
    for (int i = 0; i < kFrames; ++i) {
        std::memcpy(samples.data(), frames.Frame(i), samples.size() * 2);
        speex_bits_reset(&bits);
        speex_encode_int(pEnc, samples.data(), &bits);
        std::vector<char> packet(1380);
        packet.resize(static_cast<size_t>(speex_bits_write(&bits, packet.data(), 1380)));
        packets.push_back(packet);
    }
    speex_encoder_destroy(pEnc);
    std::vector<void*> states;
    for (int c = 0; c < nCoders; ++c) states.push_back(speex_decoder_init(pMode));
    int i = 0;
    for (auto _ : state) {
        const auto& packet = packets[static_cast<size_t>(i++ % kFrames)];
        for (void* pDec : states) {
            // Decoding advances the read position in bits, so the packet is loaded again for each
            // decoder.
            speex_bits_read_from(&bits, packet.data(), static_cast<int>(packet.size()));
            benchmark::DoNotOptimize(speex_decode_int(pDec, &bits, samples.data()));
        }
    }
    for (void* pDec : states) speex_decoder_destroy(pDec);
    speex_bits_destroy(&bits);
}

// The SILK coder calls with the adapter's settings.
void BareSilk(benchmark::State& state, int nRate, int nBitRate, bool bDecode)
{
    // SILK keeps its state in memory supplied by the caller: the library reports the size and a
    // vector holds it, so there is no coder to destroy on either path. The encode run returns
    // after its loop; the decode run first codes 100 packets untimed.
    Frames frames = MakeFrames(nRate, 1);
    int32_t nSize = 0;
    SKP_Silk_SDK_Get_Encoder_Size(&nSize);
    std::vector<unsigned char> encState(static_cast<size_t>(nSize));
    SilkEncControl control{};
    SKP_Silk_SDK_InitEncoder(encState.data(), &control);
    // Assigned after SKP_Silk_SDK_InitEncoder, which receives the struct by pointer, so nothing
    // written there during initialisation can replace these settings.
    control = {nRate, nRate, nRate / 50, nBitRate, 4, 2, 1, 0};
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> out(420);
    int i = 0;
    if (!bDecode) {
        for (auto _ : state) {
            // Goes in as the room in out and comes back as the packet length. It is set anew for
            // each call, or the length of one packet would become the limit of the next.
            int16_t nBytes = 420;
            benchmark::DoNotOptimize(SKP_Silk_SDK_Encode(encState.data(), &control, frames.Frame(i++), nRate / 50,
                                                         out.data(), &nBytes));
        }
        return;
    }
    for (int f = 0; f < kFrames; ++f) {
        int16_t nBytes = 420;
        SKP_Silk_SDK_Encode(encState.data(), &control, frames.Frame(f), nRate / 50, out.data(), &nBytes);
        packets.emplace_back(out.begin(), out.begin() + nBytes);
    }
    SKP_Silk_SDK_Get_Decoder_Size(&nSize);
    std::vector<unsigned char> decState(static_cast<size_t>(nSize));
    SKP_Silk_SDK_InitDecoder(decState.data());
    SilkDecControl decControl{nRate, 0, 1, 0, 0};
    std::vector<int16_t> pcm(static_cast<size_t>(nRate / 50));
    for (auto _ : state) {
        const auto& packet = packets[static_cast<size_t>(i++ % kFrames)];
        int16_t nSamples = 0;
        benchmark::DoNotOptimize(SKP_Silk_SDK_Decode(decState.data(), &decControl, 0, packet.data(),
                                                     static_cast<int32_t>(packet.size()), pcm.data(), &nSamples));
    }
}

// Enhanced aacPlus at 48000 Hz stereo and 32000 bit/s, per 20 ms. The wrappers as the nodes drive them (the
// decoder also as the jitter buffer does: a DBF_NOTNEED frame after each answer of 1), and the bare FFmpeg AAC
// coder on the same blocks, whose time per 2048-pair block is scaled to 20 ms.
constexpr int kAacRate = 48000;
constexpr int kAacBitRate = 32000;
// A 20 ms frame is 960 of the 2048 pairs in a block, a factor of 0.46875: a block that takes 100
// us is reported as 46.9 us.
constexpr double kAacBlockTo20ms = 960.0 / 2048.0;

// The encoder is given 960 pairs at a time but a packet stands for 2048, so calls that yield
// nothing are skipped. The 96000 pairs of the signal hold 46 whole blocks, which is why the
// callers cycle over packets.size() and not over kFrames.
std::vector<std::vector<uint8_t>> AacPlusPackets(const Frames& frames)
{
    CEAACPLUSEnc enc(kAacRate, 2, kAacBitRate);
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> out(1380);
    for (int i = 0; i < kFrames; ++i) {
        BufPtr pBuf = MakeBuf(frames.Frame(i), frames.nFrameBytes);
        enc.SetInput(pBuf.get());
        int nBytes = enc.GetEncoded(out.data(), 1380);
        if (nBytes > 0) packets.emplace_back(out.begin(), out.begin() + nBytes);
    }
    return packets;
}

// The previous answer picks the next input: after a 1 the empty not-needed buffer goes in,
// otherwise the next packet. i moves on with real packets alone, so no packet is passed over. The
// reported time is the mean over both kinds of call.
void AacPlusWrapperDecode(benchmark::State& state)
{
    Frames frames = MakeFrames(kAacRate, 2);
    std::vector<BufPtr> packets;
    for (const auto& packet : AacPlusPackets(frames)) {
        packets.push_back(MakeBuf(packet.data(), static_cast<int>(packet.size())));
        packets.back()->SetFlags(DBF_TSO);
    }
    BufPtr pNotNeeded = MakeBuf(nullptr, 0);
    pNotNeeded->SetFlags(DBF_NOTNEED);
    CEAACPLUSDec dec(kAacRate, 2, kAacBitRate);
    std::vector<uint8_t> out(3840);
    int nAnswer = 0;
    size_t i = 0;
    for (auto _ : state) {
        dec.SetInput(nAnswer == 1 ? pNotNeeded.get() : packets[i++ % packets.size()].get());
        nAnswer = dec.GetFrame(out.data(), 3840);
        benchmark::DoNotOptimize(nAnswer);
    }
}

// FFmpeg's AAC-LC encoder on the same signal's mono core (the stereo mix at every second sample, 1024 samples at
// 24000 Hz per block).
void BareFfmpegAacEncode(benchmark::State& state)
{
    const AVCodec* pAac = avcodec_find_encoder_by_name("aac");
    AVCodecContext* pCtx = avcodec_alloc_context3(pAac);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    pCtx->sample_rate = kAacRate / 2;
    pCtx->bit_rate = kAacBitRate;
    pCtx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_copy(&pCtx->ch_layout, &mono);
    avcodec_open2(pCtx, pAac, nullptr);
    AVFrame* pFrame = av_frame_alloc();
    // An AAC-LC frame codes 1024 samples per channel, so each send below hands over exactly one
    // block.
    pFrame->nb_samples = 1024;
    pFrame->format = AV_SAMPLE_FMT_FLTP;
    pFrame->sample_rate = kAacRate / 2;
    av_channel_layout_copy(&pFrame->ch_layout, &mono);
    av_frame_get_buffer(pFrame, 0);
    AVPacket* pPacket = av_packet_alloc();
    Frames frames = MakeFrames(kAacRate, 2);
    std::vector<float> core;
    // Four values are two stereo pairs, of which the first is kept. Dividing the sum by 65536 both
    // averages the channels and scales to the range -1 to 1: 16384 and 16384 give 0.5.
    for (size_t j = 0; j + 1 < frames.pcm.size(); j += 4)
        core.push_back((frames.pcm[j] + frames.pcm[j + 1]) / 65536.0f);
    // The 48000 core samples make 46 whole blocks, and the last 896 samples are left out. When
    // nPts reaches 46 x 1024 = 47104, the copy below starts again at block 0.
    const int64_t nBlocks = static_cast<int64_t>(core.size()) / 1024;
    int64_t nPts = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // The encoder may still hold a reference to the data sent last time; this gives the frame
        // a buffer of its own before it is overwritten.
        av_frame_make_writable(pFrame);
        std::memcpy(pFrame->data[0], core.data() + (nPts / 1024 % nBlocks) * 1024, 1024 * sizeof(float));
        pFrame->pts = nPts;
        nPts += 1024;
        avcodec_send_frame(pCtx, pFrame);
        // The encoder can take in a frame without giving a packet yet; such an iteration is timed
        // like the others.
        if (avcodec_receive_packet(pCtx, pPacket) == 0) av_packet_unref(pPacket);
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count() * kAacBlockTo20ms);
    }
    av_packet_free(&pPacket);
    av_frame_free(&pFrame);
    avcodec_free_context(&pCtx);
}

// FFmpeg's AAC decoder, opened as the layer opens it, on the wrapper's payloads (one 2048-pair block each).
void BareFfmpegAacDecode(benchmark::State& state)
{
    Frames frames = MakeFrames(kAacRate, 2);
    std::vector<std::vector<uint8_t>> packets = AacPlusPackets(frames);
    const AVCodec* pAac = avcodec_find_decoder_by_name("aac");
    AVCodecContext* pCtx = avcodec_alloc_context3(pAac);
    // FFmpeg wants zeroed padding behind the extradata and frees it in avcodec_free_context, so
    // the memory has to come from its own allocator. It is filled before avcodec_open2, where the
    // decoder takes its configuration from it.
    pCtx->extradata = static_cast<uint8_t*>(av_mallocz(kAacPlusConfigBytes + AV_INPUT_BUFFER_PADDING_SIZE));
    MakeAacPlusConfig(kAacRate, pCtx->extradata);
    pCtx->extradata_size = kAacPlusConfigBytes;
    avcodec_open2(pCtx, pAac, nullptr);
    AVPacket* pPacket = av_packet_alloc();
    AVFrame* pFrame = av_frame_alloc();
    size_t i = 0;
    for (auto _ : state) {
        const auto& packet = packets[i++ % packets.size()];
        // The decoder has its configuration from the extradata, so the packets go in as raw AAC
        // without the ADTS header in front.
        const int nPayload = static_cast<int>(packet.size()) - audiocodec::kAdtsHeaderBytes;
        auto start = std::chrono::steady_clock::now();
        // Allocates the payload with the padding that decoders may read beyond its end. This
        // allocation and the copy count towards the measured time.
        av_new_packet(pPacket, nPayload);
        std::memcpy(pPacket->data, packet.data() + audiocodec::kAdtsHeaderBytes, static_cast<size_t>(nPayload));
        avcodec_send_packet(pCtx, pPacket);
        av_packet_unref(pPacket);
        if (avcodec_receive_frame(pCtx, pFrame) == 0) av_frame_unref(pFrame);
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count() * kAacBlockTo20ms);
    }
    av_frame_free(&pFrame);
    av_packet_free(&pPacket);
    avcodec_free_context(&pCtx);
}

int RegisterAll()
{
    // RegisterBenchmark keeps copies of its arguments and names, so these rows may go out of scope
    // before the benchmarks run.
    const std::vector<Codec> codecs = {
        {"Opus_16000_1", 16000, 1, [] { return new COPUSEnc(16000, 1, 18000); },
         [] { return new COPUSDec(16000, 1, 18000); }},
        {"Opus_16000_2", 16000, 2, [] { return new COPUSEnc(16000, 2, 24000); },
         [] { return new COPUSDec(16000, 2, 24000); }},
        {"Opus_48000_1", 48000, 1, [] { return new COPUSEnc(48000, 1, 32000); },
         [] { return new COPUSDec(48000, 1, 32000); }},
        {"Opus_48000_2", 48000, 2, [] { return new COPUSEnc(48000, 2, 40000); },
         [] { return new COPUSDec(48000, 2, 40000); }},
        {"SILK_8000", 8000, 1, [] { return new CSILKEnc(8000, 1, 12000); },
         [] { return new CSILKDec(8000, 1, 12000); }},
        {"SILK_16000", 16000, 1, [] { return new CSILKEnc(16000, 1, 18000); },
         [] { return new CSILKDec(16000, 1, 18000); }},
        {"CELT_48000_2", 48000, 2, [] { return CCELTEnc::Create(48000, 2, 40000); },
         [] { return CCeltDec::Create(48000, 2); }},
        {"CELT_48000_1", 48000, 1, [] { return CCELTEnc::Create(48000, 1, 24000); },
         [] { return CCeltDec::Create(48000, 1); }},
        {"SpeexMono_8000", 8000, 1, [] { return CSXMonoEnc::Create(8000, 15000); },
         [] { return CSpxMonoDec::Create(8000); }},
        {"SpeexMono_16000", 16000, 1, [] { return CSXMonoEnc::Create(16000, 42200); },
         [] { return CSpxMonoDec::Create(16000); }},
        {"SpeexMidSide_16000", 16000, 2, [] { return CSXMSEnc::Create(16000, 63200); },
         [] { return CSpxStereoDec::Create(16000, 0x1002); }},
        {"SpeexTwoChannel_16000", 16000, 2, [] { return CSXStereoEnc::Create(16000, 84800); },
         [] { return CSpxStereoDec::Create(16000, 0x1004); }},
        {"SpeexIntensity_16000", 16000, 2, [] { return CSXISEnc::Create(16000, 43450); },
         [] { return CSpxStereoDec::Create(16000, 0x1005); }},
        {"PCM_8000", 8000, 1, [] { return new CPCMEnc(); }, [] { return new CPCMDec(); }},
    };
    // A wrapper and its bare counterpart share the last part of the name where the codec and
    // format agree, which lets their times be paired.
    for (const Codec& codec : codecs) {
        benchmark::RegisterBenchmark(("Encode/Wrapper/" + codec.name).c_str(), WrapperEncode, codec);
        benchmark::RegisterBenchmark(("Decode/Wrapper/" + codec.name).c_str(), WrapperDecode, codec);
    }
    // There is no decoder factory here: decoding has to feed not-needed buffers as well, so
    // AacPlusWrapperDecode is registered instead of WrapperDecode.
    const Codec aacPlus = {"EaacPlus_48000", kAacRate, 2, [] { return new CEAACPLUSEnc(kAacRate, 2, kAacBitRate); },
                           nullptr};
    benchmark::RegisterBenchmark("Encode/Wrapper/EaacPlus_48000", WrapperEncode, aacPlus);
    benchmark::RegisterBenchmark("Decode/Wrapper/EaacPlus_48000", AacPlusWrapperDecode);
    // UseManualTime reports the scaled values given to SetIterationTime; without it the time of a
    // whole 2048-pair block would be shown next to 20 ms figures.
    benchmark::RegisterBenchmark("Encode/Bare/FFmpegAac_48000", BareFfmpegAacEncode)->UseManualTime();
    benchmark::RegisterBenchmark("Decode/Bare/FFmpegAac_48000", BareFfmpegAacDecode)->UseManualTime();
    struct OpusRow {
        const char* pName;
        int nRate, nChannels, nBitRate;
    } opusRows[] = {{"Opus_16000_1", 16000, 1, 18000},
                    {"Opus_16000_2", 16000, 2, 24000},
                    {"Opus_48000_1", 48000, 1, 32000},
                    {"Opus_48000_2", 48000, 2, 40000}};
    // The rates and channels repeat the Opus rows of the codec table. Changing one table alone
    // would make the ratio compare different settings.
    for (const OpusRow& r : opusRows) {
        benchmark::RegisterBenchmark((std::string("Encode/Bare/") + r.pName).c_str(), BareOpusEncode, r.nRate,
                                     r.nChannels, r.nBitRate);
        benchmark::RegisterBenchmark((std::string("Decode/Bare/") + r.pName).c_str(), BareOpusDecode, r.nRate,
                                     r.nChannels, r.nBitRate);
    }
    benchmark::RegisterBenchmark("Encode/Bare/SILK_8000", BareSilk, 8000, 12000, false);
    benchmark::RegisterBenchmark("Decode/Bare/SILK_8000", BareSilk, 8000, 12000, true);
    benchmark::RegisterBenchmark("Encode/Bare/SILK_16000", BareSilk, 16000, 18000, false);
    benchmark::RegisterBenchmark("Decode/Bare/SILK_16000", BareSilk, 16000, 18000, true);
    benchmark::RegisterBenchmark("Encode/Bare/CELT_48000_2", BareCeltEncode, 2, 100);
    benchmark::RegisterBenchmark("Decode/Bare/CELT_48000_2", BareCeltDecode, 2, 100);
    benchmark::RegisterBenchmark("Encode/Bare/CELT_48000_1", BareCeltEncode, 1, 60);
    benchmark::RegisterBenchmark("Decode/Bare/CELT_48000_1", BareCeltDecode, 1, 60);
    // Quality 8 in narrowband is 15000 bit/s and quality 10 in wideband is 42200, the rates given
    // to the mono wrappers.
    benchmark::RegisterBenchmark("Encode/Bare/SpeexMono_8000", BareSpeexEncode, 8000, 8, 1);
    benchmark::RegisterBenchmark("Decode/Bare/SpeexMono_8000", BareSpeexDecode, 8000, 8, 1);
    benchmark::RegisterBenchmark("Encode/Bare/SpeexMono_16000", BareSpeexEncode, 16000, 10, 1);
    benchmark::RegisterBenchmark("Decode/Bare/SpeexMono_16000", BareSpeexDecode, 16000, 10, 1);
    // Two coders are the counterpart of the mid/side and two-channel wrapper rows, hence a name
    // that matches neither.
    benchmark::RegisterBenchmark("Encode/Bare/SpeexTwoCoders_16000", BareSpeexEncode, 16000, 10, 2);
    benchmark::RegisterBenchmark("Decode/Bare/SpeexTwoCoders_16000", BareSpeexDecode, 16000, 10, 2);
    return 0;
}

// The initialiser runs RegisterAll before main starts, so the benchmarks are known by the time
// they are run; the stored 0 carries no meaning.
const int g_nRegistered = RegisterAll();

} // namespace
