// The packet framers: option and info bytes by stream, the packet limit and prefix widths, level bytes, end of
// stream, and versions 1 and 3. Every packet is read back as a receiver reads it.
#include <random>

#include "comp/libKXEng/base/net_limits.h"
#include "comp/libKXEng/netsink/mirel_enc_v23.h"
#include "tests/format/format_util.h"
#include "tests/kxeng/netsink/netsink_test_util.h"

namespace {

using netsinktest::Bytes;
using netsinktest::CPacketCollector;
using netsinktest::Read;
using netsinktest::ReadPacket;
using formattest::Pattern;

MirelFrame Frame(const Bytes& data, int32_t nLevel = MIREL_NO_LEVEL, int64_t nTime = 0)
{
    return MirelFrame{data.data(), static_cast<int32_t>(data.size()), 0x1234, nTime, nLevel};
}

std::unique_ptr<CMirelEnc> MakeFramer(CPacketCollector* pSink, int32_t nCodec, int32_t nRate, int32_t nChannels,
                                      int32_t nFrames, int32_t nVersion = 2)
{
    MirelEncFormat format{nFrames, nRate, nChannels, nVersion, nCodec};
    return CreateMirelEnc(&format, pSink);
}

struct StreamCase {
    int32_t nCodec, nRate, nChannels, nFramesAsked;
    uint8_t cOptions, cInfo;
    int32_t nFrames;
};

TEST(MirelEnc, OptionsInfoByteAndFramesPerPacketFollowTheStream)
{
    const StreamCase cases[] = {
        {0x1006, 16000, 1, 3, 0xFC, 0x25, 3},  {0x1002, 16000, 1, 3, 0xDC, 0x20, 3},
        {0x1003, 48000, 2, 2, 0xDC, 0xF1, 2},  {0x100a, 48000, 2, 10, 0xFC, 0xF9, 1},
        {0x1002, 24000, 1, 1, 0xDC, 0x40, 1},  {0x1002, 32000, 1, 1, 0xDC, 0x60, 1},
        {0x1002, 44100, 1, 1, 0xDC, 0x00, 1},  {0x1002, 22050, 2, 1, 0xDC, 0x80, 1},
        {0x1001, 8000, 1, 0, 0xFC, 0x04, 1},   {0x100b, 8000, 1, 11, 0xFC, 0x0A, 10},
        {0x1009, 16000, 1, 1, 0xFC, 0x28, 1},  {0x1004, 16000, 2, 1, 0xDC, 0xA2, 1},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.nCodec << std::dec << " " << c.nRate << "/" << c.nChannels);
        CPacketCollector sink;
        auto pEnc = MakeFramer(&sink, c.nCodec, c.nRate, c.nChannels, c.nFramesAsked);
        ASSERT_NE(pEnc, nullptr);
        EXPECT_EQ(pEnc->GetFramesPerPacket(), c.nFrames);
        Bytes frame = Pattern(20, 1);
        for (int i = 0; i < c.nFrames; ++i) EXPECT_EQ(pEnc->AddFrame(Frame(frame)), 0);
        ASSERT_EQ(sink.packets.size(), 1u);
        ReadPacket read = Read(sink.packets[0]);
        ASSERT_EQ(read.nOpen, 0);
        EXPECT_EQ(read.hdr.cOptions, c.cOptions);
        EXPECT_EQ(sink.packets[0][11], c.cInfo);
        EXPECT_EQ(read.frames.size(), static_cast<size_t>(c.nFrames));
    }
}

TEST(MirelEnc, PacketOfThreeOpusFramesWithLevelsIsByteExact)
{
    CPacketCollector sink;
    auto pEnc = MakeFramer(&sink, 0x1006, 16000, 1, 3);
    Bytes frame(40, 0xAB);
    const int32_t levels[] = {10, 20, 30};
    for (int32_t nLevel : levels) EXPECT_EQ(pEnc->AddFrame(Frame(frame, nLevel, 20000000)), 0);

    Bytes expected = {0x00, 0x02, 0xFC, 0x00, 0x00, 0x12, 0x34, 0x00, 0x00, 0x7D, 0x00, 0x25};
    for (int i = 0; i < 3; ++i) {
        expected.insert(expected.end(), {0x00, 0x28});
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    expected.insert(expected.end(), {0x00, 0x00, 0x0A, 0x14, 0x1E});
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0].size(), 143u);
    EXPECT_EQ(sink.packets[0], expected);
}

TEST(MirelEnc, EndOfStreamFlushesWithoutLevelBytesThenSendsTheEndPacket)
{
    CPacketCollector sink;
    auto pEnc = MakeFramer(&sink, 0x1006, 16000, 1, 3);
    Bytes frame(40, 0x11);
    pEnc->AddFrame(Frame(frame, 10));
    pEnc->AddFrame(Frame(frame, 20));
    EXPECT_EQ(pEnc->SendEOS(0x1234), 0);

    ASSERT_EQ(sink.packets.size(), 2u);
    ReadPacket audio = Read(sink.packets[0]);
    EXPECT_EQ(audio.frames.size(), 2u);
    EXPECT_TRUE(audio.trailer.empty());
    EXPECT_EQ(sink.packets[0].size(), 12u + 2 * 42 + 2);
    EXPECT_EQ(sink.packets[1], (Bytes{0x10, 0x02, 0xC0, 0x00, 0x00, 0x12, 0x34, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(sink.flags[1], DBF_EOS);
    // Nothing more is pending: a second end of stream sends only its own packet.
    pEnc->SendEOS(0x1234);
    EXPECT_EQ(sink.packets.size(), 3u);
}

// Frames of the given lengths (with levels) through a framer of the format, whose sink hands out buffers of
// nBufferBytes; every packet read back.
struct LimitRun {
    std::vector<ReadPacket> packets;
    std::vector<size_t> sizes;
    std::vector<int32_t> results;
    std::vector<Bytes> sent; // the frames accepted, in order
};

LimitRun RunFramer(MirelEncFormat format, int32_t nBufferBytes, const std::vector<int32_t>& lengths, bool bLevels)
{
    CPacketCollector sink(nBufferBytes);
    auto pEnc = CreateMirelEnc(&format, &sink);
    LimitRun run;
    for (size_t i = 0; i < lengths.size(); ++i) {
        Bytes frame = Pattern(lengths[i], static_cast<uint8_t>(i));
        run.results.push_back(pEnc->AddFrame(Frame(frame, bLevels ? static_cast<int32_t>(i & 0xFF) : MIREL_NO_LEVEL)));
        if (run.results.back() == 0) run.sent.push_back(frame);
    }
    pEnc->FlushPacket();
    for (const Bytes& packet : sink.packets) {
        run.packets.push_back(Read(packet));
        run.sizes.push_back(packet.size());
    }
    return run;
}

LimitRun RunFrames(int32_t nCodec, int32_t nFrames, const std::vector<int32_t>& lengths, bool bLevels = true)
{
    return RunFramer(MirelEncFormat{nFrames, 48000, 2, 2, nCodec}, 3234, lengths, bLevels);
}

TEST(MirelEnc, PacketsStayWithinThePeersReceiveBuffer)
{
    // Ten 320-byte PCM frames with levels: 7 fit in 2560 bytes with their level bytes, the rest opens the next.
    LimitRun pcm = RunFrames(0x1001, 10, std::vector<int32_t>(10, 320));
    ASSERT_EQ(pcm.packets.size(), 2u);
    EXPECT_EQ(pcm.packets[0].frames.size(), 7u);
    EXPECT_EQ(pcm.packets[0].trailer, (Bytes{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(pcm.sizes[0], 12u + 7 * 322 + 2 + 7);
    EXPECT_EQ(pcm.packets[1].frames.size(), 3u);
    for (size_t nSize : pcm.sizes) EXPECT_LE(nSize, static_cast<size_t>(kMaxNetPacketBytes));

    // CELT frames of 300 bytes need 2-byte prefixes.
    LimitRun celt = RunFrames(0x1003, 3, {300, 300, 300});
    ASSERT_EQ(celt.packets.size(), 1u);
    EXPECT_EQ(celt.packets[0].hdr.cOptions, 0xFC);
    EXPECT_EQ(celt.packets[0].frames.size(), 3u);

    // A long frame after a short one closes the 1-byte-prefix packet; the next short frame keeps the wide one.
    LimitRun mixed = RunFrames(0x1003, 3, {200, 300, 100});
    ASSERT_EQ(mixed.packets.size(), 2u);
    EXPECT_EQ(mixed.packets[0].hdr.cOptions, 0xDC);
    EXPECT_EQ(mixed.packets[0].frames.size(), 1u);
    EXPECT_EQ(mixed.packets[0].trailer, (Bytes{0}));
    EXPECT_EQ(mixed.packets[1].hdr.cOptions, 0xFC);
    EXPECT_EQ(mixed.packets[1].frames.size(), 2u);

    // A frame that fits no packet is dropped alone: the open packet goes on.
    LimitRun big = RunFrames(0x1001, 3, {100, 2600, 100});
    EXPECT_EQ(big.results, (std::vector<int32_t>{0, -1, 0}));
    ASSERT_EQ(big.packets.size(), 1u);
    EXPECT_EQ(big.packets[0].frames.size(), 2u);

    // The largest frame that fits an empty packet with its level byte.
    LimitRun edge = RunFrames(0x1001, 1, {kMaxNetPacketBytes - 12 - 4 - 1, kMaxNetPacketBytes - 12 - 4});
    EXPECT_EQ(edge.results, (std::vector<int32_t>{0, -1}));
    ASSERT_EQ(edge.sizes.size(), 1u);
    EXPECT_EQ(edge.sizes[0], static_cast<size_t>(kMaxNetPacketBytes));
}

// Frames at the edges of what a packet holds. A packet closed by its count or by the limit carries its level
// bytes; the one FlushPacket closes at the end of each run does not.
TEST(MirelEnc, FramesAtThePacketsEdges)
{
    const MirelEncFormat pcm2{2, 48000, 2, 2, 0x1001};  // 2-byte prefixes, 12-byte header
    const MirelEncFormat celt3{3, 48000, 2, 2, 0x1003}; // 1-byte prefixes while frames stay below 256 bytes
    const MirelEncFormat v1Packed{3, 8000, 1, 1, 0x1002}; // 18-byte header, a 4-byte prefix a frame
    const MirelEncFormat v1Single{1, 8000, 1, 1, 0x1002}; // 10-byte header, no prefix
    struct Case {
        const char* pszName;
        MirelEncFormat format;
        int32_t nBufferBytes;
        std::vector<int32_t> lengths;
        bool bLevels;
        std::vector<int32_t> results;
        std::vector<size_t> frames; // per packet
        std::vector<size_t> sizes;
        std::vector<uint8_t> options; // per packet, versions 2 and 3 (empty: not checked)
    };
    const Case cases[] = {
        {"a frame that fills the open packet to the limit joins it", pcm2, 3234, {100, 2440}, true, {0, 0}, {2},
         {2560}, {}},
        {"one byte more closes the open packet first", pcm2, 3234, {100, 2441}, true, {0, 0}, {1, 1}, {117, 2457}, {}},
        {"a frame that fills a fresh packet exactly is not dropped while one is open", pcm2, 3234, {100, 2543}, true,
         {0, 0}, {1, 1}, {117, 2559}, {}},
        {"one byte more is dropped and the open packet goes on", pcm2, 3234, {100, 2544}, true, {0, -1}, {1}, {116},
         {}},
        {"a 255-byte frame keeps the 1-byte prefixes", celt3, 3234, {100, 255}, false, {0, 0}, {2}, {370}, {0xDC}},
        {"a 256-byte frame after a short one opens a packet with wide prefixes", celt3, 3234, {100, 256}, false,
         {0, 0}, {1, 1}, {114, 272}, {0xDC, 0xFC}},
        {"frames up to the terminator's last byte share a packet", celt3, 600, {250, 250, 84}, false, {0, 0, 0},
         {3}, {600}, {0xDC}},
        {"a frame that leaves no room for the terminator closes the packet", celt3, 600, {250, 250, 85}, false,
         {0, 0, 0}, {2, 1}, {515, 99}, {0xDC, 0xDC}},
        {"the level bytes count: up to the limit", celt3, 600, {250, 250, 81}, true, {0, 0, 0}, {3}, {600}, {0xDC}},
        {"the level bytes count: one byte over", celt3, 600, {250, 250, 82}, true, {0, 0, 0}, {2, 1}, {517, 96},
         {0xDC, 0xDC}},
        {"version 1: packed frames fill the buffer exactly with their prefixes", v1Packed, 129, {33, 33, 33}, false,
         {0, 0, 0}, {3}, {129}, {}},
        {"version 1: one byte less moves the third frame on", v1Packed, 128, {33, 33, 33}, false, {0, 0, 0}, {2, 1},
         {92, 55}, {}},
        {"version 1: with level bytes", v1Packed, 132, {33, 33, 33}, true, {0, 0, 0}, {3}, {132}, {}},
        {"version 1: a frame too big for an empty packed packet is dropped", v1Packed, 60, {38, 39}, false, {0, -1},
         {1}, {60}, {}},
        {"version 1: a single frame fills the buffer", v1Single, 43, {33, 34}, false, {0, -1}, {1}, {43}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        LimitRun run = RunFramer(c.format, c.nBufferBytes, c.lengths, c.bLevels);
        EXPECT_EQ(run.results, c.results);
        EXPECT_EQ(run.sizes, c.sizes);
        std::vector<size_t> frames;
        std::vector<uint8_t> options;
        std::vector<Bytes> received;
        for (const ReadPacket& read : run.packets) {
            EXPECT_EQ(read.nOpen, 0);
            EXPECT_EQ(read.nEnd, FMT_END);
            frames.push_back(read.frames.size());
            options.push_back(read.hdr.cOptions);
            received.insert(received.end(), read.frames.begin(), read.frames.end());
        }
        EXPECT_EQ(frames, c.frames);
        if (!c.options.empty()) {
            EXPECT_EQ(options, c.options);
        }
        EXPECT_EQ(received, run.sent) << "every accepted frame arrives, in order";
    }
}

// The frames per packet a framer takes directly are held to 1..10.
TEST(MirelEnc, FramesPerPacketAreHeldToOneToTen)
{
    const std::pair<int32_t, size_t> cases[] = {{0, 1}, {-3, 1}, {1, 1}, {10, 10}, {11, 10}, {50, 10}};
    for (const auto& [nAsked, nFrames] : cases) {
        SCOPED_TRACE(nAsked);
        CPacketCollector sink;
        auto pEnc = MakeFramer(&sink, 0x1006, 16000, 1, 2);
        pEnc->SetFramesPerPacket(nAsked);
        Bytes frame(20, 7);
        for (size_t i = 0; i < nFrames; ++i) ASSERT_EQ(pEnc->AddFrame(Frame(frame)), 0);
        ASSERT_EQ(sink.packets.size(), 1u) << "the packet closes at its count";
        EXPECT_EQ(Read(sink.packets[0]).frames.size(), nFrames);
    }
}

TEST(MirelEnc, LongMixedRunLosesNoFrame)
{
    std::mt19937 rng(14);
    std::uniform_int_distribution<int32_t> len(0, 700);
    std::uniform_int_distribution<int32_t> frames(1, 10);
    for (int32_t nCodec : {0x1003, 0x1006}) {
        SCOPED_TRACE(nCodec);
        CPacketCollector sink;
        auto pEnc = MakeFramer(&sink, nCodec, 48000, 2, 10);
        std::vector<Bytes> sent;
        for (int i = 0; i < 3000; ++i) {
            if (i % 97 == 0) pEnc->SetFramesPerPacket(frames(rng));
            Bytes frame = Pattern(len(rng), static_cast<uint8_t>(i));
            ASSERT_EQ(pEnc->AddFrame(Frame(frame, i % 3 == 0 ? MIREL_NO_LEVEL : i & 0xFF)), 0);
            if (!frame.empty()) sent.push_back(frame);
        }
        pEnc->FlushPacket();
        std::vector<Bytes> received;
        for (size_t i = 0; i < sink.packets.size(); ++i) {
            const Bytes& packet = sink.packets[i];
            EXPECT_LE(packet.size(), static_cast<size_t>(kMaxNetPacketBytes));
            ReadPacket read = Read(packet);
            ASSERT_EQ(read.nOpen, 0);
            ASSERT_EQ(read.nEnd, FMT_END);
            EXPECT_LE(read.trailer.size(), 10u);
            received.insert(received.end(), read.frames.begin(), read.frames.end());
        }
        EXPECT_EQ(received, sent);
    }
}

TEST(MirelEnc, ChangesOfFramesPerPacketAndFormatCloseTheOpenPacket)
{
    CPacketCollector sink;
    auto pEnc = MakeFramer(&sink, 0x1006, 16000, 1, 5);
    Bytes frame(30, 0x22);
    pEnc->AddFrame(Frame(frame, 1));
    pEnc->AddFrame(Frame(frame, 2));
    pEnc->SetFramesPerPacket(2);
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(Read(sink.packets[0]).frames.size(), 2u);

    pEnc->AddFrame(Frame(frame));
    MirelEncFormat format{2, 48000, 2, 2, 0x1003};
    pEnc->SetFormat(&format);
    ASSERT_EQ(sink.packets.size(), 2u);
    pEnc->AddFrame(Frame(frame));
    pEnc->AddFrame(Frame(frame));
    ASSERT_EQ(sink.packets.size(), 3u);
    EXPECT_EQ(sink.packets[2][2], 0xDC);
    EXPECT_EQ(sink.packets[2][11], 0xF1);
}

TEST(MirelEnc, EnhancedAacPlusKeepsOneFramePerPacket)
{
    CPacketCollector sink;
    auto pEnc = MakeFramer(&sink, 0x100a, 48000, 2, 4);
    pEnc->SetFramesPerPacket(5);
    EXPECT_EQ(pEnc->GetFramesPerPacket(), 1);
    MirelEncFormat opus{5, 48000, 2, 2, 0x1006};
    pEnc->SetFormat(&opus);
    EXPECT_EQ(pEnc->GetFramesPerPacket(), 5);
}

TEST(MirelEnc, WithoutBuffersNothingIsDelivered)
{
    CPacketCollector sink;
    auto pEnc = MakeFramer(&sink, 0x1006, 16000, 1, 2);
    sink.bNoBuffers = true;
    Bytes frame(10, 1);
    EXPECT_EQ(pEnc->AddFrame(Frame(frame)), -1);
    EXPECT_EQ(pEnc->SendEOS(1), -1);
    EXPECT_TRUE(sink.packets.empty());
    EXPECT_EQ(sink.nNumber, 0u); // no packet number was spent
}

TEST(MirelEnc, VersionThreeCarriesThePacketNumber)
{
    CPacketCollector sink;
    auto pEnc = MakeFramer(&sink, 0x1002, 16000, 1, 1, 3);
    Bytes small(20, 3);
    Bytes large(300, 4);
    pEnc->AddFrame(Frame(small));
    pEnc->AddFrame(Frame(large));
    pEnc->SendEOS(0x1234);
    ASSERT_EQ(sink.packets.size(), 3u);
    ReadPacket first = Read(sink.packets[0]);
    ReadPacket second = Read(sink.packets[1]);
    EXPECT_EQ(first.hdr.cOptions, 0x57);
    EXPECT_EQ(first.hdr.wPktNum, 1);
    EXPECT_EQ(first.hdr.nStreamId, 0x1234u);
    EXPECT_EQ(second.hdr.cOptions, 0x1F);
    EXPECT_EQ(second.hdr.wPktNum, 2);
    ASSERT_EQ(second.frames.size(), 1u);
    EXPECT_EQ(second.frames[0], large);
    EXPECT_EQ(sink.packets[2], (Bytes{0x10, 0x03, 0x41, 0x00, 0x00, 0x12, 0x34, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00}));
}

TEST(MirelEnc, VersionOneOnlyFor8000HzMonoSpeex)
{
    MirelEncFormat other{1, 16000, 1, 1, 0x1002};
    CPacketCollector sink;
    auto pV2 = CreateMirelEnc(&other, &sink);
    EXPECT_EQ(other.nVersion, 2);
    EXPECT_NE(dynamic_cast<CMirelEncV2*>(pV2.get()), nullptr);

    // One frame per packet: an audio packet; more: a packed command packet; the end of stream: 18 bytes.
    auto pSingle = MakeFramer(&sink, 0x1002, 8000, 1, 1, 1);
    Bytes frame = Pattern(33, 5);
    pSingle->AddFrame(Frame(frame, MIREL_NO_LEVEL, 20000000));
    auto pPacked = MakeFramer(&sink, 0x1002, 8000, 1, 2, 1);
    Bytes second = Pattern(35, 6);
    pPacked->AddFrame(Frame(frame));
    pPacked->AddFrame(Frame(second));
    pPacked->SendEOS(0x1234);
    ASSERT_EQ(sink.packets.size(), 3u);

    ReadPacket single = Read(sink.packets[0]);
    EXPECT_EQ(sink.packets[0].size(), 10u + 33);
    EXPECT_EQ(single.hdr.cVersion, 1);
    EXPECT_EQ(single.hdr.nTimestamp, 16000u);
    EXPECT_EQ(single.frames, (std::vector<Bytes>{frame}));
    ReadPacket packed = Read(sink.packets[1]);
    EXPECT_EQ(sink.packets[1].size(), 94u);
    EXPECT_EQ(packed.hdr.cType, FMT_TYPE_CMD);
    EXPECT_EQ(packed.frames, (std::vector<Bytes>{frame, second}));
    EXPECT_EQ(sink.packets[2].size(), 18u);
    EXPECT_EQ(Read(sink.packets[2]).hdr.nCmd, static_cast<uint32_t>(FMT_CMD_EOS));
}

TEST(MirelEnc, PacketSizeByVersion)
{
    struct SizeCase {
        MirelEncFormat format;
        int32_t nBytes;
    };
    const SizeCase cases[] = {
        {{10, 16000, 1, 2, 0x1006}, 3234}, {{1, 16000, 1, 2, 0x1006}, 336},  {{10, 16000, 1, 3, 0x1006}, 3236},
        {{1, 8000, 1, 1, 0x1002}, 330},    {{3, 8000, 1, 1, 0x1002}, 990},   {{3, 16000, 1, 1, 0x1002}, 980},
    };
    for (const SizeCase& c : cases) EXPECT_EQ(GetMirelPacketSize(&c.format), c.nBytes) << c.format.nVersion;
}

} // namespace
