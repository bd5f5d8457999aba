// Loop rendering end to end: the network sink hands the engine's own packets to the real network source, whose
// receive path delivers their frames as if they had come from the network; extra copies still go to the host.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "comp/libFormat/format.h"
#include "comp/libKXEng/graph/topo_ctx.h"
#include "comp/libKXEng/netsink/net_sink.h"
#include "tests/kxeng/netsrc/packets.h"
#include "tests/kxeng/netsrc/receive_path.h"
#include "zavo_network_sink.h"

namespace {

using netsrctest::Bytes;

// A host sink that only counts.
class CCountingSink : public CNetworkSink {
public:
    int32_t SendPacket(const void*, int32_t, int32_t) override { return ++m_nPackets, 0; }
    int32_t SendEOS(int32_t) override { return ++m_nEos, 0; }
    std::atomic<int> m_nPackets{0};
    std::atomic<int> m_nEos{0};
};

TEST(LoopRender, OwnPacketsReturnThroughTheReceivePath)
{
    netsrctest::CReceivePath path(5, true);
    ASSERT_TRUE(path.IsBuilt());
    ASSERT_EQ(path.Start(), 0);

    CTopoCtx ctx;
    ASSERT_EQ(ctx.CreateBufPool(), 0);
    CNetSink sink;
    sink.SetOwner(&ctx);
    CCountingSink host;
    sink.SetNetworkSink(&host, &path.Src());
    ASSERT_EQ(sink.StartParser(), 0);
    sink.EnableLoopRender(true);

    // One 40-byte Opus frame of 48000 Hz stereo per packet, as the product encoder frames it.
    const std::vector<Bytes> frames = netsrctest::Frames(1, 40);
    const Bytes packet = netsrctest::Audio(2, 0xFC, 0x1234, 960, 2, FMT_MODE_48K,
                                           static_cast<uint8_t>(fmt_codec_nibble(0x1006)), frames);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(sink.ProcessInput(0, netsrctest::Packet(packet, 0).Get()), 0);
    // The sink's thread hands the packets over; the source's thread delivers them.
    for (int nTry = 0; nTry < 500 && path.FrameCount() < 8; ++nTry) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    sink.StopParser();
    path.WaitDelivered();

    const std::vector<netsrctest::FrameRecord> got = path.TakeFrames();
    // Besides the ends of stream that open each speaker's chain, the three frames arrive on speaker 0.
    std::vector<netsrctest::FrameRecord> audio;
    for (const netsrctest::FrameRecord& frame : got)
        if ((frame.nFlags & DBF_EOS) == 0) audio.push_back(frame);
    ASSERT_EQ(audio.size(), 3u);
    for (const netsrctest::FrameRecord& frame : audio) {
        EXPECT_EQ(frame.nSpeaker, 0);
        EXPECT_EQ(frame.data, frames[0]);
        EXPECT_EQ(frame.nSubType, 0x1006);
    }
    EXPECT_EQ(host.m_nPackets.load(), 0);  // audio went to the loop, not the host
    path.Stop();
}

}  // namespace
