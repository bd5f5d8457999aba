// The product decoder driven directly: frame hand-out, level bytes, rejected packets with their log lines,
// stream types and bit rates, the speaking event and muted packets.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "comp/libKXEng/graph/topo_ctx.h"
#include "comp/libKXEng/netsrc/kx_dec.h"
#include "tests/common/testkit.h"
#include "tests/kxeng/netsrc/packets.h"
#include "tests/kxeng/netsrc/receive_path.h"

namespace {

using netsrctest::Audio;
using netsrctest::Bytes;
using netsrctest::FrameRecord;
using netsrctest::Frames;
using netsrctest::Hex;

// In the packets below, mode 2 comes out as 16000 Hz mono and codec 5 as sub type 0x1006; together
// they give a bit rate of 18000.
constexpr uint8_t kMono16k = 2;
constexpr uint8_t kOpus = 5;

// A started decoder in a context with an event log. The decoder is declared last, so it is
// destroyed first, while the context and the log still exist.
struct DecRig {
    DecRig()
    {
        ctx.SetEventSink(&events);
        dec.SetOwner(&ctx);
        dec.StartParser();
    }
    // The body runs before any member is destroyed, so the decoder lets go of the context while
    // both are whole.
    ~DecRig() { dec.SetOwner(nullptr); }

    // Feeds one buffer and takes every output until the node needs input.
    std::vector<FrameRecord> Feed(CDatBuf* pBuf, int32_t* pnRes = nullptr)
    {
        // The result is handed out only on request, and the drain follows whatever it is, so
        // frames coming out of a refused packet would show up in the returned list.
        const int32_t nRes = dec.ProcessInput(0, pBuf);
        if (pnRes != nullptr) *pnRes = nRes;
        return Drain();
    }
    // Wraps the bytes in a buffer stamped 1234 ms (in units of 100 ns), the time the frames are
    // expected to carry on.
    std::vector<FrameRecord> Feed(const Bytes& bytes, uint32_t nFlags = DBF_STAMP, uint64_t nUID = 0)
    {
        auto pBuf = netsrctest::Packet(bytes, nFlags, 1234 * 10000, nUID);
        std::vector<FrameRecord> frames = Feed(pBuf.Get());
        for (const FrameRecord& f : frames) {
            // Every frame lies inside its packet and carries the packet's bytes there.
            EXPECT_GE(f.nOffset, 0);
            EXPECT_LE(f.nOffset + f.nLength, static_cast<int32_t>(bytes.size()));
            // The range is tested again because a failed EXPECT does not stop the test, and
            // iterators outside the packet must not be formed.
            if (f.nOffset >= 0 && f.nOffset + f.nLength <= static_cast<int32_t>(bytes.size())) {
                EXPECT_EQ(f.data, Bytes(bytes.begin() + f.nOffset, bytes.begin() + f.nOffset + f.nLength));
            }
        }
        return frames;
    }
    std::vector<FrameRecord> Drain()
    {
        std::vector<FrameRecord> frames;
        // The bound keeps a decoder that never asks for input from hanging the test; the packets
        // here hold at most three frames.
        for (int i = 0; i < 20; ++i) {
            // Each round gets its own buffer, so no flag, type or level recorded for a frame can
            // be left over from the one before. 512 bytes is what GetOutputBufferReq asks for.
            auto pOut = netsrctest::Fresh(512);
            const int32_t nRes = dec.ProcessOutput(0, pOut.Get());
            if (nRes != 0) {
                EXPECT_EQ(nRes, RES_NEED_INPUT);
                break;
            }
            frames.push_back(netsrctest::Describe(0, pOut.Get()));
        }
        return frames;
    }

    CTopoCtx ctx;
    netsrctest::CEventLog events;
    CKXDec dec;
};

using testkit::CountOf;

TEST(KXDec, SplitsAPacketIntoTimedFrames)
{
    DecRig rig;
    const std::vector<Bytes> frames = Frames(3, 40);
    const std::vector<FrameRecord> got = rig.Feed(Audio(2, 0xFC, 0x1234, 32000, 1, kMono16k, kOpus, frames));
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Times are in units of 100 ns: 32000 samples at 16000 Hz are 2 s, or 20000000, and each
        // further frame adds 20 ms, or 200000. The third frame thus starts at 20400000.
        EXPECT_EQ(got[i].nSeq, 20000000 + 200000 * static_cast<int64_t>(i));
        EXPECT_EQ(got[i].nLength, 40);
        EXPECT_EQ(got[i].data, frames[i]);
        EXPECT_EQ(got[i].nFlags, DBF_STAMP | 0x8Cu);
        EXPECT_EQ(got[i].nTimestamp, 1234 * 10000);
        // With no user id attached, the key is the stream identifier from the packet's header.
        EXPECT_EQ(got[i].nKey, 0x1234);
        // Nothing follows the frame list in this packet, so no level is marked.
        EXPECT_EQ(got[i].nUserLo, 0);
        EXPECT_EQ(got[i].nSubType, 0x1006);
        EXPECT_EQ(got[i].nRate, 16000);
        EXPECT_EQ(got[i].nChannels, 1);
        EXPECT_EQ(got[i].nBitRate, 18000);
    }
    // With the user id attached, the key is the user id and the flags pass on.
    const uint64_t nUID = 0x0000000700000042ull;
    const std::vector<FrameRecord> user =
        rig.Feed(Audio(2, 0xFC, 0x1234, 32000, 1, kMono16k, kOpus, frames), DBF_STAMP | DBF_UID | DBF_UIDPKT, nUID);
    ASSERT_EQ(user.size(), 3u);
    // The whole 64-bit value is compared: a key that kept only the low half, 0x42, would lose the
    // 7 above it and fail.
    EXPECT_EQ(user[0].nKey, static_cast<int64_t>(nUID));
    EXPECT_EQ(user[0].nFlags, 0x38Cu);
}

// Bytes behind the last length-prefixed frame are levels, one per frame in order: 05 06 07 gives
// 5, 6 and 7, while a single 09 marks the first frame only. Eleven bytes are over the limit of ten
// and mark no frame at all.
TEST(KXDec, LevelBytesAfterTheFrameList)
{
    struct Case {
        const char* pszName;
        Bytes packet;
        std::vector<int> levels; // per frame: the level, or -1 for none
    };
    const std::vector<Bytes> three = Frames(3, 40);
    const Bytes levels = Hex("05 06 07");
    const std::vector<Case> cases = {
        {"version 2, 2-byte prefixes", Audio(2, 0xFC, 1, 0, 1, kMono16k, kOpus, three, levels), {5, 6, 7}},
        {"version 2, 1-byte prefixes", Audio(2, 0xDC, 1, 0, 1, kMono16k, kOpus, three, levels), {5, 6, 7}},
        {"fewer levels than frames", Audio(2, 0xFC, 1, 0, 1, kMono16k, kOpus, three, Hex("09")), {9, -1, -1}},
        {"more than ten bytes", Audio(2, 0xFC, 1, 0, 1, kMono16k, kOpus, three, Bytes(11, 3)), {-1, -1, -1}},
        {"version 3, 1-byte prefixes", Audio(3, 0x57, 1, 0, 1, kMono16k, kOpus, three, levels), {5, 6, 7}},
        {"version 3, 2-byte prefixes", Audio(3, 0x1F, 1, 0, 1, kMono16k, kOpus, three, levels), {5, 6, 7}},
        {"no length prefixes", Audio(2, 0x9C, 1, 0, 1, kMono16k, kOpus, Frames(1, 40), levels), {-1}},
        {"version 3 without prefixes", Audio(3, 0x17, 1, 0, 1, kMono16k, kOpus, Frames(1, 40), levels), {-1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        DecRig rig;
        const std::vector<FrameRecord> got = rig.Feed(c.packet);
        ASSERT_EQ(got.size(), c.levels.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // nUserLo tells whether there is a level and nUserHi holds it, so a level of 0 can be
            // told from none.
            EXPECT_EQ(got[i].nUserLo, c.levels[i] >= 0 ? 1 : 0) << i;
            EXPECT_EQ(got[i].nUserHi, c.levels[i] >= 0 ? c.levels[i] : 0) << i;
        }
    }
    // Without prefixes the appended bytes belong to the one frame.
    DecRig rig;
    // No prefix says where the frame stops, so it runs to the packet's end: 40 bytes and the 3
    // appended make 43.
    EXPECT_EQ(rig.Feed(Audio(2, 0x9C, 1, 0, 1, kMono16k, kOpus, Frames(1, 40), levels))[0].nLength, 43);
}

TEST(KXDec, DropsWhatItCannotUse)
{
    // A valid version 3 packet with only its first byte changed, so that the packet type alone is
    // the reason for the refusal.
    Bytes typeTwo = Audio(3, 0x57, 1, 0, 1, kMono16k, kOpus, Frames(1, 20));
    typeTwo[0] = 0x20;
    // Packets of another type and packets that cannot be decoded have separate log lines; modes 3
    // and 5 count as undecodable although the rest of the packet is well formed. Audio without
    // frames and an empty buffer are dropped without a line.
    const std::vector<std::pair<Bytes, const char*>> cases = {
        {netsrctest::Eos(2, 7), "[INFO] KXDec: Packet type error\n"},
        {netsrctest::Eos(3, 7), "[INFO] KXDec: Packet type error\n"},
        {typeTwo, "[INFO] KXDec: Packet type error\n"},
        {Hex("00 04 00 00"), "[INFO] KXDec: Packet Decode Error\n"},
        {Hex("00 02 FC 00"), "[INFO] KXDec: Packet Decode Error\n"},
        {Audio(2, 0xFC, 1, 0, 1, 3, kOpus, Frames(2, 20)), "[INFO] KXDec: Packet Decode Error\n"},
        {Audio(2, 0xFC, 1, 0, 1, 5, kOpus, Frames(2, 20)), "[INFO] KXDec: Packet Decode Error\n"},
        {Audio(2, 0xFC, 1, 0, 1, kMono16k, kOpus, {}), ""},
        {Bytes{}, ""},
    };
    for (const auto& [packet, pszLine] : cases) {
        // The trace shows the header fields as fmt_dec_open fills them, which tells the failing
        // packet from the others with the same expected line.
        SCOPED_TRACE(formattest::Describe([&] {
            fmt_frm_t frm{};
            fmt_dec_open(&frm, packet.empty() ? nullptr : packet.data(), static_cast<int>(packet.size()));
            return frm;
        }()));
        testkit::CDebugOutputCapture log;
        DecRig rig;
        // A value preset to something other than 0 proves that the 0 below was written by the
        // call.
        int32_t nRes = -7;
        auto pBuf = netsrctest::Packet(packet);
        EXPECT_TRUE(rig.Feed(pBuf.Get(), &nRes).empty());
        // A dropped packet is no error to the caller: only the log line tells of it.
        EXPECT_EQ(nRes, 0);
        // An error line when one is due, and no other.
        EXPECT_EQ(CountOf(log.Joined(), "[INFO] KXDec: "), *pszLine ? 1u : 0u);
        if (*pszLine) {
            EXPECT_NE(log.Joined().find(pszLine), std::string::npos);
        }
    }
}

TEST(KXDec, EndOfStreamBufferGivesOneEndOfStream)
{
    DecRig rig;
    // Feed drains all three frames, so the single output below can only come from the end of
    // stream buffer.
    rig.Feed(Audio(2, 0xFC, 1, 0, 1, kMono16k, kOpus, Frames(3, 20)));
    auto pEnd = netsrctest::Fresh(0);
    pEnd->SetFlags(DBF_EOS);
    const std::vector<FrameRecord> got = rig.Feed(pEnd.Get());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].nFlags, DBF_EOS);
    EXPECT_EQ(got[0].nLength, 0);
    EXPECT_FALSE(got[0].bHasType);
    // A null input gives nothing, and the end of stream is not repeated.
    EXPECT_TRUE(rig.Feed(nullptr).empty());
}

TEST(KXDec, StreamTypesFollowTheHeader)
{
    testkit::CDebugOutputCapture log;
    DecRig rig;
    const Bytes mono = Audio(2, 0xFC, 1, 0, 1, kMono16k, kOpus, Frames(1, 20));
    const Bytes stereo = Audio(2, 0xFC, 1, 0, 2, 7, kOpus, Frames(1, 20));
    ASSERT_EQ(rig.Feed(mono).size(), 1u);
    const std::vector<FrameRecord> got = rig.Feed(stereo);
    ASSERT_EQ(got.size(), 1u);
    // The same format a second time: the counts below show that the log line marks a change of
    // format, not a packet. Three packets, one mono and two stereo, give two lines.
    rig.Feed(stereo);
    EXPECT_EQ(got[0].nRate, 48000);
    EXPECT_EQ(got[0].nChannels, 2);
    EXPECT_EQ(got[0].nBitRate, 40000);
    EXPECT_EQ(got[0].nFlags & DBF_ST, DBF_ST);
    char szLine[128];
    // The line names the decoder by the low 32 bits of its address, so the expected text must be
    // built at run time.
    std::snprintf(szLine, sizeof szLine,
                  "[INFO][KXDec][ProcessInput] %.8X, codec: 5, samplerate: 48000, ch: 2, bitrate: 40000\n",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(&rig.dec)));
    EXPECT_EQ(CountOf(log.Joined(), szLine), 1u);
    EXPECT_EQ(CountOf(log.Joined(), "[INFO][KXDec][ProcessInput] "), 2u);

    // An unassigned codec nibble decodes as the test codec, and is reported once.
    const std::vector<FrameRecord> odd = rig.Feed(Audio(2, 0xFC, 1, 0, 1, kMono16k, 13, Frames(1, 20)));
    rig.Feed(Audio(2, 0xFC, 1, 0, 1, kMono16k, 13, Frames(1, 20)));
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].nSubType, 0x100b);
    EXPECT_EQ(odd[0].nBitRate, 32000);
    EXPECT_EQ(CountOf(log.Joined(), "[INFO] KXDec: Packet CodecID error\n"), 1u);

    // Versions 0 and 1 carry no format: 8000 Hz mono Speex.
    Bytes v1(64);
    // nRoom goes in as the room in the buffer and comes back as the packet's length, to which the
    // buffer is then cut.
    int nRoom = static_cast<int>(v1.size());
    const Bytes payload = netsrctest::Pattern(30, 1);
    // The time is 8000 samples of 1250 units each (100 ns units at 8000 Hz), that is one second,
    // and must come back unchanged as nSeq.
    fmt_enc_v1_audio(&nRoom, 30, v1.data(), 9, 8000 * 1250, payload.data());
    v1.resize(static_cast<size_t>(nRoom));
    const std::vector<FrameRecord> old = rig.Feed(v1);
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].nSubType, 0x1002);
    EXPECT_EQ(old[0].nRate, 8000);
    EXPECT_EQ(old[0].nSeq, 8000 * 1250);
    EXPECT_EQ(old[0].data, payload);
}

TEST(KXDec, PackedVersionOnePacketsAreAudio)
{
    DecRig rig;
    Bytes buf(256);
    fmt_v1pck_t pck{};
    ASSERT_EQ(fmt_enc_v1pck_begin(static_cast<int>(buf.size()), buf.data(), &pck, 5, 0), 0);
    // The lengths differ, so the frames come out right only if each one's own length is kept.
    const std::vector<Bytes> frames = {netsrctest::Pattern(33, 1), netsrctest::Pattern(35, 2)};
    for (const Bytes& f : frames) fmt_enc_v1pck_add(&pck, static_cast<int>(f.size()), f.data());
    int nLen = 0;
    fmt_enc_v1pck_end(&pck, &nLen);
    // The length is known only once the packet is ended. Without the cut, the unused rest of the
    // 256 bytes would be fed as part of the packet.
    buf.resize(static_cast<size_t>(nLen));
    const std::vector<FrameRecord> got = rig.Feed(buf);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, frames[0]);
    EXPECT_EQ(got[1].data, frames[1]);
    // Only the distance between the frames is checked: 20 ms in units of 100 ns.
    EXPECT_EQ(got[1].nSeq - got[0].nSeq, 200000);
}

TEST(KXDec, BitRateTable)
{
    struct Row {
        int nCodec, nChannels, nMode, nBitRate;
    };
    // Rows that differ in one field show what matters. Codec 9 reaches 32000 only with two
    // channels and mode 7 together, and falls to 24000 when either changes; codec 1 gives 40000 in
    // mode 7 for one channel and for two.
    const std::vector<Row> rows = {
        {0, 1, 0, 15000},  {0, 2, 2, 63200},  {1, 1, 7, 40000},  {1, 2, 7, 40000},  {2, 2, 2, 15000},
        {5, 1, 2, 18000},  {5, 2, 7, 40000},  {9, 2, 7, 32000},  {9, 1, 7, 24000},  {9, 2, 6, 24000},
        {3, 2, 2, 32000},  {4, 1, 0, 32000},  {6, 1, 2, 32000},  {7, 1, 2, 32000},  {8, 1, 2, 32000},
        {10, 1, 0, 32000}, {13, 1, 0, 32000},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CKXDec::BitRateFor(r.nCodec, r.nChannels, r.nMode), r.nBitRate)
            << r.nCodec << "/" << r.nChannels << "/" << r.nMode;
}

TEST(KXDec, SpeakingEventEveryEightAcceptedPackets)
{
    DecRig rig;
    const Bytes good = Audio(2, 0xFC, 0x51, 0, 1, kMono16k, kOpus, Frames(1, 20));
    const Bytes badRate = Audio(2, 0xFC, 0x51, 0, 1, 3, kOpus, Frames(1, 20));
    std::vector<int> fired; // packet numbers (from 1) after which an event came
    for (int n = 1; n <= 18; ++n) {
        // Packet 5 has a mode the decoder refuses and packet 12 is muted; the other sixteen are
        // plain audio.
        rig.Feed(n == 5 ? badRate : good, n == 12 ? DBF_STAMP | DBF_MUTE : DBF_STAMP);
        // The log is emptied after each packet, which ties an event to the packet that raised it.
        for (const auto& e : rig.events.Take()) {
            EXPECT_EQ(e.nCode, 3000);
            EXPECT_EQ(e.nValue1, 0x51);
            // The demultiplexer's events share the code 3000 but carry 1 or 0; the value 2 sets
            // the speaking event apart.
            EXPECT_EQ(e.nValue2, 2);
            fired.push_back(n);
        }
    }
    // The dropped packet 5 does not count; the muted packet 12 does.
    EXPECT_EQ(fired, (std::vector<int>{9, 17}));
}

TEST(KXDec, MutedPacketsEndTheStreamOnce)
{
    DecRig rig;
    const Bytes packet = Audio(2, 0xFC, 1, 0, 1, kMono16k, kOpus, Frames(2, 20));
    EXPECT_EQ(rig.Feed(packet).size(), 2u);
    std::vector<uint32_t> flags;
    for (int i = 0; i < 3; ++i)
        for (const FrameRecord& f : rig.Feed(packet, DBF_STAMP | DBF_MUTE)) flags.push_back(f.nFlags);
    // Three muted packets of two frames each give one end of stream and no frame.
    EXPECT_EQ(flags, (std::vector<uint32_t>{DBF_EOS}));
    EXPECT_EQ(rig.Feed(packet).size(), 2u);
    // The audible packet in between arms the end of stream again, so the next muted one gives it
    // once more.
    EXPECT_EQ(rig.Feed(packet, DBF_STAMP | DBF_MUTE).size(), 1u);
}

TEST(KXDec, NewInputAndStartDropTheRestOfAPacket)
{
    DecRig rig;
    auto pBuf = netsrctest::Packet(Audio(2, 0xFC, 1, 0, 1, kMono16k, kOpus, Frames(3, 20)));
    // The node is called directly here, because Feed would drain the packet and leave nothing to
    // drop.
    ASSERT_EQ(rig.dec.ProcessInput(0, pBuf.Get()), 0);
    auto pOut = netsrctest::Fresh();
    ASSERT_EQ(rig.dec.ProcessOutput(0, pOut.Get()), 0);
    // Two of the three frames are still waiting; the start discards them, so the next call asks
    // for input.
    rig.dec.StartParser();
    EXPECT_EQ(rig.dec.ProcessOutput(0, pOut.Get()), RES_NEED_INPUT);
    ASSERT_EQ(rig.dec.ProcessInput(0, pBuf.Get()), 0);
    ASSERT_EQ(rig.dec.ProcessOutput(0, pOut.Get()), 0);
    // Again two frames wait when the new packet comes. Only its own frame comes out; were the old
    // ones kept, there would be three.
    EXPECT_EQ(rig.Feed(Audio(2, 0xFC, 1, 0, 1, kMono16k, kOpus, Frames(1, 20))).size(), 1u);
}

TEST(KXDec, NodeDescription)
{
    // No owner is set and the parser is not started: the description must be available from a bare
    // decoder.
    CKXDec dec;
    EXPECT_STREQ(dec.GetName(), "KX Dec");
    CParStrmType* pType = nullptr;
    ASSERT_EQ(dec.GetInputType(0, 0, &pType), 0);
    EXPECT_EQ(pType->GetMajorType(), 3);
    EXPECT_EQ(pType->GetSubType(), 0x3001);
    // The type handed out carries a reference that the caller has to release.
    pType->Release();
    EXPECT_EQ(dec.GetInputType(0, 1, &pType), RES_NO_MORE_ITEMS);
    // No output type can be listed in advance, since the format follows from the header of each
    // packet.
    EXPECT_EQ(dec.GetOutputType(0, 0, &pType), RES_NO_MORE_ITEMS);
    BufferReq req{};
    ASSERT_EQ(dec.GetInputBufferReq(0, &req), 0);
    EXPECT_EQ(req.nBytes, 2560);
    ASSERT_EQ(dec.GetOutputBufferReq(0, &req), 0);
    EXPECT_EQ(req.nBytes, 512);
    EXPECT_EQ(req.nCount, 1);
    EXPECT_EQ(dec.GetOutputBufferReq(1, &req), RES_INVALIDARG);
    EXPECT_EQ(dec.ProcessInput(1, nullptr), RES_INVALIDARG);
}

} // namespace
