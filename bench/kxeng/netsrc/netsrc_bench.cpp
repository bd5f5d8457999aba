// A 3-frame Opus packet from ReceiveNetPacket through the delivery thread, the demultiplexer and a product
// decoder to the jitter buffer's stand-in, with five speakers active; beside it the floor: one copy of the same
// packet into a receive buffer and a bare read of its frames.
#include <benchmark/benchmark.h>

#include <cstring>

#include "comp/libKXEng/base/net_limits.h"
#include "tests/kxeng/netsrc/packets.h"
#include "tests/kxeng/netsrc/receive_path.h"

namespace {

const netsrctest::Bytes& OpusPacket()
{
    static const netsrctest::Bytes s_packet = netsrctest::Audio(2, 0xFC, 0x1234, 32000, 1, 2, 5,
                                                                netsrctest::Frames(3, 40), netsrctest::Hex("05 06 07"));
    return s_packet;
}

// Throughput: the host hands packets in while the delivery thread works them off (at most 256 ahead).
void BM_ReceivePath(benchmark::State& state)
{
    netsrctest::CReceivePath path(5, false);
    if (!path.IsBuilt() || path.Start() != 0) {
        state.SkipWithError("receive path did not start");
        return;
    }
    const netsrctest::Bytes& packet = OpusPacket();
    const int32_t nLen = static_cast<int32_t>(packet.size());
    int32_t nUser = 0;
    int64_t nSent = 0;
    for (auto _ : state) {
        path.Src().ReceiveNetPacket(packet.data(), nLen, 1 + nUser, 0);
        nUser = (nUser + 1) % 5;
        if (++nSent % 256 == 0) path.WaitDelivered();
    }
    path.WaitDelivered();
    state.SetItemsProcessed(nSent);
    state.counters["frames/packet"] = static_cast<double>(path.FrameCount()) / static_cast<double>(nSent);
}
BENCHMARK(BM_ReceivePath);

// Latency of one packet alone: handed in, then waited for until its frames have reached the sinks.
void BM_ReceivePathOneByOne(benchmark::State& state)
{
    netsrctest::CReceivePath path(5, false);
    if (!path.IsBuilt() || path.Start() != 0) {
        state.SkipWithError("receive path did not start");
        return;
    }
    const netsrctest::Bytes& packet = OpusPacket();
    const int32_t nLen = static_cast<int32_t>(packet.size());
    int32_t nUser = 0;
    for (auto _ : state) {
        path.Src().ReceiveNetPacket(packet.data(), nLen, 1 + nUser, 0);
        nUser = (nUser + 1) % 5;
        path.WaitDelivered();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceivePathOneByOne);

// The floor: the copy every received packet gets, and reading its frames.
void BM_CopyAndReadFloor(benchmark::State& state)
{
    const netsrctest::Bytes& packet = OpusPacket();
    static uint8_t s_buffer[kMaxNetPacketBytes];
    for (auto _ : state) {
        std::memcpy(s_buffer, packet.data(), packet.size());
        benchmark::ClobberMemory();
        fmt_frm_t frm;
        fmt_dec_open(&frm, s_buffer, static_cast<int>(packet.size()));
        const uint8_t* pFrame = nullptr;
        int nFrame = 0;
        while (fmt_dec_next(&frm, &pFrame, &nFrame) == FMT_OK) benchmark::DoNotOptimize(pFrame);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyAndReadFloor);

} // namespace
