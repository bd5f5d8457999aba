// Per-packet cost of the voice packet format on both paths: the product encoder writes a version-2 packet of
// three frames every 60 ms, and each speaker's decoder opens and splits one.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "comp/libFormat/format.h"

namespace {

// Times both directions on one packet shape, three 40-byte frames. Each benchmark takes its
// settings from OpusInfo and sizes its buffer with fmt_enc_size_v2 before the loop, so allocating
// the buffer is not timed. The writer packs anew on every pass with a moving timestamp, while the
// reader packs once and parses the same bytes repeatedly.
constexpr int kFrames = 3;
constexpr int kFrameLen = 40; // an Opus frame of 20 ms at 16 kbit/s

fmt_info_t OpusInfo()
{
    fmt_info_t info{};
    info.nSize = sizeof info;
    info.cOptions = 0xFC;
    info.nStreamId = 0x1234;
    info.cChannels = 1;
    info.cMode = FMT_MODE_16K;
    info.cCodec = FMT_CODEC_OPUS;
    info.cDur = FMT_DUR_20MS;
    return info;
}

// Drives the encoder in order: init binds it to the buffer, one add per frame, then end, which
// gives the packet length. The caller's info is changed on each call, as its timestamp is derived
// from t.
int WritePacket(fmt_info_t& info, const uint8_t* pFrame, uint8_t* pBuf, int nRoom, uint64_t t)
{
    fmt_enc_t enc;
    info.nTimestamp = fmt_dur_to_samples(info.cMode, t);
    fmt_enc_init_v2(&info, &enc, pBuf, nRoom);
    for (int i = 0; i < kFrames; ++i) fmt_enc_add_v2(&enc, pFrame, kFrameLen);
    int nLen = 0;
    fmt_enc_end_v2(&enc, &nLen);
    return nLen;
}

void BM_WriteV2Packet3Frames(benchmark::State& state)
{
    fmt_info_t info = OpusInfo();
    std::vector<uint8_t> frame(kFrameLen, 0x5A);
    const int nRoom = fmt_enc_size_v2(&info, kFrames, kFrames * kFrameLen);
    std::vector<uint8_t> buf(static_cast<size_t>(nRoom));
    uint64_t t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(WritePacket(info, frame.data(), buf.data(), nRoom, t));
        benchmark::ClobberMemory();
        // t is in 100 ns units: 600000 is 60 ms, the span of three 20 ms frames.
        t += 600000;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * nRoom);
}
BENCHMARK(BM_WriteV2Packet3Frames);

void BM_ReadV2Packet3Frames(benchmark::State& state)
{
    fmt_info_t info = OpusInfo();
    std::vector<uint8_t> frame(kFrameLen, 0x5A);
    const int nRoom = fmt_enc_size_v2(&info, kFrames, kFrames * kFrameLen);
    std::vector<uint8_t> buf(static_cast<size_t>(nRoom));
    const int nLen = WritePacket(info, frame.data(), buf.data(), nRoom, 20000000);
    for (auto _ : state) {
        fmt_frm_t frm;
        // Reopened on every pass because the loop below steps frm through the packet until no
        // frame is left; nBytes then holds 3 * 40 = 120.
        fmt_dec_open(&frm, buf.data(), nLen);
        const uint8_t* pFrm;
        int nFrm;
        int nBytes = 0;
        while (fmt_dec_next(&frm, &pFrm, &nFrm) == 0) nBytes += nFrm;
        benchmark::DoNotOptimize(nBytes);
        benchmark::DoNotOptimize(fmt_samples_to_dur(frm.cMode, frm.nTimestamp));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * nLen);
}
BENCHMARK(BM_ReadV2Packet3Frames);

} // namespace
