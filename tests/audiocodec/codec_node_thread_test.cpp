// The codec nodes under their threads: the host's codec and bit-rate calls while the graph thread encodes, and
// the host's stop and start while the render thread pulls through the decoder node.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "audiocodec/nodes/auto_dec.h"
#include "audiocodec/nodes/auto_enc.h"
#include "tests/audiocodec/node_test_util.h"

namespace {

using namespace nodetest;
using testkit::CFakeNode;
using testkit::FakeType;

// The host thread flips between codec 0x1006 chosen by hand and the automatic choice while the
// graph thread pushes 400 frames. A switch may change how a frame is coded but must not lose one,
// so the sink has to end up with exactly 400.
TEST(CodecNodeThreads, HostSwitchesCodecAndBitRateWhileFramesArePushed)
{
    ResetFakeLog();
    std::array<EncTableEntry, kCodecTableRows> table = FakeEncTable();
    CTopo topo;
    CFakeNode src{"Src", 0, 1, PARSER_FLAG_SOURCE | PARSER_FLAG_OWN_THREAD};
    CAutoEnc enc(table.data());
    CFakeNode sink{"Sink", 1, 0, PARSER_FLAG_RENDERER};
    src.out.types = {FakeType::Pcm(16000, 2)};
    ASSERT_NO_FATAL_FAILURE(StartChain(topo, src, enc, sink));

    constexpr int kFrames = 400;
    std::atomic<bool> bDone{false};
    std::thread host([&] {
        for (int i = 0; !bDone.load(); ++i) {
            enc.SetCodec(i % 2 == 0 ? 0x1006 : 0, i % 2 == 0 ? 0 : 1);
            enc.SetBitRate(16000 + 1000 * (i % 8), i % 3 == 0 ? 1 : 0);
            std::this_thread::yield();
        }
    });
    std::thread graph([&] {
        // One 20 ms frame at 16000 Hz stereo: 320 samples x 2 channels x 2 bytes = 1280 bytes.
        Bytes frame(640 * 2, 0x11);
        for (int i = 0; i < kFrames; ++i) PushFrame(src, frame, 0, 200000 * (i + 1));
        bDone.store(true);
    });
    // The graph thread is joined first because the host loop ends only once bDone is set after the
    // last push.
    graph.join();
    host.join();
    topo.Uninit();

    std::vector<testkit::FakeBufInfo> out = sink.Received();
    ASSERT_EQ(out.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(out[0].nFlags & DBF_ST, DBF_ST);
    for (const testkit::FakeBufInfo& frame : out) {
        EXPECT_EQ(frame.nFlags & ~DBF_ST, DBF_TSO);
        if ((frame.nFlags & DBF_ST) != 0) {
            // For 16000 Hz stereo the automatic choice is row 2 (0x1002) and the manual one is
            // 0x1006, so a stream start may carry either, depending on the host's last call.
            EXPECT_TRUE(frame.nSubType == 0x1002 || frame.nSubType == 0x1006);
        }
    }
    // The node is still in scope here, so the counts agree only if it had deleted its last encoder
    // by the time Uninit returned.
    EXPECT_EQ(FakeLog().Count("enc.create"), FakeLog().Count("enc.delete"));
    ResetFakeLog();
}

TEST(CodecNodeThreads, RenderThreadPullsWhileTheHostStopsAndStarts)
{
    ResetFakeLog();
    std::array<DecTableEntry, kCodecTableRows> table = FakeDecTable();
    CTopo topo;
    CFakeNode jitter{"Jitter", 0, 1, PARSER_FLAG_SOURCE};
    CAutoDec dec(table.data());
    CFakeNode renderer{"Render", 1, 0, PARSER_FLAG_RENDERER};
    UsePullLinks(jitter, renderer);
    jitter.out.types = {FakeType::Audio(0x1006)};
    jitter.bAnswerEvents = true;
    jitter.nOutputDefault = RES_OK;
    jitter.nOutputBytes = 60;
    ASSERT_NO_FATAL_FAILURE(StartChain(topo, jitter, dec, renderer));

    constexpr int kCycles = 100;
    std::atomic<bool> bDone{false};
    std::atomic<int> nFrames{0};
    std::thread render([&] {
        while (!bDone.load()) {
            Pulled frame = PullFrame(renderer);
            // 3840 bytes is one frame of the fake decoder at 48000 Hz stereo: 960 samples x 2
            // channels x 2 bytes. Pulls that fail while the decoder is stopped are simply not
            // counted.
            if (frame.nResult == RES_OK && frame.nLength == 3840) nFrames.fetch_add(1);
        }
    });
    for (int i = 0; i < kCycles; ++i) {
        EXPECT_EQ(dec.StopParser(), 0);
        std::this_thread::yield();
        EXPECT_EQ(dec.StartParser(), 0);
        std::this_thread::yield();
    }
    while (nFrames.load() < 10) std::this_thread::yield();
    bDone.store(true);
    render.join();
    topo.Uninit();

    // StartChain starts the decoder once and each cycle once more, which makes 101 creations. The
    // loop accounts for 100 deletions, so the last one has to happen in Uninit.
    EXPECT_EQ(FakeLog().Count("dec.create"), kCycles + 1);
    EXPECT_EQ(FakeLog().Count("dec.delete"), kCycles + 1);
    ResetFakeLog();
}

} // namespace
