// Packets as the writers put them on the wire, byte for byte: peers read exactly these bytes.
#include <gtest/gtest.h>

#include "tests/format/format_util.h"

namespace {

using formattest::Bytes;
using formattest::Cat;
using formattest::Hex;
using formattest::Info;
using formattest::Pattern;
using formattest::Read;
using formattest::Write;

TEST(FormatWriter, WorkedExampleOfTwoOpusFrames)
{
    // 16000 Hz mono Opus, stream 0x1234, frame time 2 s, two frames of 40 bytes.
    fmt_info_t info = Info(0xFC, 0x1234, fmt_dur_to_samples(FMT_MODE_16K, 20000000), 1, FMT_MODE_16K, FMT_CODEC_OPUS);
    Bytes f1 = Pattern(40, 1), f2 = Pattern(40, 2);
    int nRes = -9;
    // The room is the exact size: 12 bytes of header, two frames of 2 + 40 bytes and a 2-byte
    // terminator make 98.
    Bytes packet = Write(2, info, {f1, f2}, 98, &nRes);

    EXPECT_EQ(nRes, 0);
    // In the info byte 25, the high digit is the rate code and the low digit the codec nibble.
    // Option byte FC selects 2-byte prefixes, so each 40-byte frame follows 00 28 and the
    // terminator is two bytes wide as well.
    EXPECT_EQ(packet, Cat({Hex("00 02 FC | 00 00 12 34 | 00 00 7D 00 | 25 | 00 28"), f1, Hex("00 28"), f2, Hex("00 00")}));
    EXPECT_EQ(packet.size(), 98u);
}

// Version 2 sends stream id, timestamp, info and duration in that order. Version 3 sends duration,
// info, packet number, timestamp and stream id. An absent field takes no space, so later fields
// move forward.
TEST(FormatWriter, HeaderFieldsInEachVersionsOrder)
{
    struct Case {
        const char* pName;
        int nVer;
        fmt_info_t info;
        const char* pBytes; // an empty packet: header and terminator
    };
    // The top bit of the info byte means stereo, the next three bits hold the rate code and the
    // low four the codec. Six channels at 32 kHz with codec nibble 4 give 80 + 60 + 04 = E4 in
    // hex.
    const Case cases[] = {
        {"v2 Speex 16 kHz mono", 2, Info(0xDC, 1, 0, 1, FMT_MODE_16K, FMT_CODEC_SPEEX), "00 02 DC 00000001 00000000 20 00"},
        {"v2 aacPlus 48 kHz stereo with duration", 2, Info(0xFE, 2, 0x10, 2, FMT_MODE_48K, FMT_CODEC_EAACP),
         "00 02 FE 00000002 00000010 F9 01 0000"},
        {"v2 16-bit timestamp keeps the low half", 2, Info(0x50, 0, 0x12345678, 1, 0, 0), "00 02 50 5678 00"},
        {"v2 without prefixes has no terminator", 2, Info(0x9E, 3, 4, 1, FMT_MODE_16K, FMT_CODEC_SPEEX),
         "00 02 9E 00000003 00000004 20 01"},
        {"v2 more than two channels is stereo", 2, Info(0x44, 0, 0, 6, FMT_MODE_32K, FMT_CODEC_PCM), "00 02 44 E4 00"},
        {"v3 every field", 3, Info(0x3F, 0xA1B2C3D4, 0x01020304, 2, FMT_MODE_48K, FMT_CODEC_EAACP, 0xBEEF),
         "00 03 3F 01 F9 BEEF 01020304 A1B2C3D4 0000"},
        {"v3 product options", 3, Info(0x57, 0x1234, 0x7D00, 1, FMT_MODE_16K, FMT_CODEC_OPUS, 7),
         "00 03 57 25 0007 00007D00 00001234 00"},
    };
    for (const Case& c : cases) {
        int nRes = -9;
        EXPECT_EQ(Write(c.nVer, c.info, {}, 64, &nRes), Hex(c.pBytes)) << c.pName;
        EXPECT_EQ(nRes, 0) << c.pName;
    }
}

// An end-of-stream packet starts with 10 instead of 00, and its header is followed by a length, a
// 4-byte command and a terminator. The length and terminator are as wide as the frame prefixes the
// options select, as 04 against 0004 shows.
TEST(FormatWriter, EndOfStreamPacketsOfEachVersion)
{
    fmt_info_t speex = Info(0xDC, 0x1234, 0x7D00, 1, FMT_MODE_16K, FMT_CODEC_OPUS, 7);
    auto withOptions = [&](uint8_t cOptions) {
        fmt_info_t info = speex;
        info.cOptions = cOptions;
        return info;
    };
    struct Case {
        const char* pName;
        int nVer;
        fmt_info_t info;
        const char* pBytes;
    };
    // Version 2 clears the info and duration bits in the option byte it sends, so DC becomes D8
    // and FE becomes F8. A reader finds its fields by those bits, so they have to agree with the
    // bytes that follow. Version 3 sends both the option byte and the info byte unchanged.
    const Case cases[] = {
        {"v2 0xC0", 2, withOptions(0xC0), "10 02 C0 00001234 04 00000001 00"},
        {"v2 0xDC drops the info byte", 2, withOptions(0xDC), "10 02 D8 00001234 00007D00 04 00000001 00"},
        {"v2 0xFE drops info and duration", 2, withOptions(0xFE), "10 02 F8 00001234 00007D00 0004 00000001 0000"},
        {"v3 0x41", 3, withOptions(0x41), "10 03 41 00001234 04 00000001 00"},
        {"v3 0x40", 3, withOptions(0x40), "10 03 40 04 00000001 00"},
        {"v3 keeps its options", 3, withOptions(0x57), "10 03 57 25 0007 00007D00 00001234 04 00000001 00"},
    };
    for (const Case& c : cases) {
        Bytes buf(64, 0xEE);
        int nLen = -1;
        int nRes = c.nVer == 2 ? fmt_enc_eos_v2(&c.info, buf.data(), 64, &nLen) : fmt_enc_eos_v3(&c.info, buf.data(), 64, &nLen);
        EXPECT_EQ(nRes, 0) << c.pName;
        // Cutting the buffer to the reported length makes the comparison check that length
        // together with the bytes.
        buf.resize(static_cast<size_t>(nLen));
        EXPECT_EQ(buf, Hex(c.pBytes)) << c.pName;

        formattest::ReadResult r = Read(buf);
        EXPECT_EQ(r.nOpen, 0) << c.pName;
        EXPECT_EQ(r.frm.cType, FMT_TYPE_CMD) << c.pName;
        EXPECT_EQ(r.frm.nCmd, static_cast<uint32_t>(FMT_CMD_EOS)) << c.pName;

        // One byte short of the packet: refused, and no length to send.
        const int nNeed = static_cast<int>(buf.size());
        nRes = c.nVer == 2 ? fmt_enc_eos_v2(&c.info, buf.data(), nNeed - 1, &nLen) : fmt_enc_eos_v3(&c.info, buf.data(), nNeed - 1, &nLen);
        EXPECT_EQ(nRes, -1) << c.pName;
        // nLen still held the length of the successful call, so 0 here proves that a refusal
        // resets it.
        EXPECT_EQ(nLen, 0) << c.pName;
    }

    // Version 1 has no option byte and no terminator: 10 bytes of header, a 4-byte length and a
    // 4-byte command make 18. A refused call leaves nRoom as it was.
    Bytes v1(18, 0xEE);
    int nRoom = 17;
    EXPECT_EQ(fmt_enc_v1_eos(&nRoom, 0x1234, v1.data()), -1);
    EXPECT_EQ(nRoom, 17);
    nRoom = 18;
    EXPECT_EQ(fmt_enc_v1_eos(&nRoom, 0x1234, v1.data()), 0);
    EXPECT_EQ(nRoom, 18);
    EXPECT_EQ(v1, Hex("10 01 00001234 00000000 00000004 00000001"));
    EXPECT_EQ(Read(v1).frm.nCmd, static_cast<uint32_t>(FMT_CMD_EOS));
}

TEST(FormatWriter, PacketSizes)
{
    struct Case {
        int nVer;
        uint8_t cOptions;
        int nFrames;
        int nPayload;
        int nSize;
    };
    // A size is header + payload + one prefix per frame + a terminator of prefix width. For
    // options FC that is 12 + 3200 + 10 * 2 + 2 = 3234. When several frames force prefixes the
    // options did not ask for, version 2 takes 1 byte unless bit 5 is set, while version 3 takes 2
    // bytes unless bit 6 is set: 3 + 60 + 3 * 2 + 2 = 71.
    const Case cases[] = {
        {2, 0xFC, 10, 3200, 3234}, // the product encoder's output buffer
        {2, 0xDC, 1, 0, 14},
        {2, 0xDC, 0, 0, 14},       // no frames counts as one
        {2, 0x00, 1, 50, 53},      // one frame without prefixes
        {2, 0x00, 3, 60, 67},      // several frames need prefixes: 1 byte
        {2, 0x20, 3, 60, 71},      // ... or 2 bytes by bit 5
        {3, 0x1F, 10, 3200, 3236},
        {3, 0x57, 3, 120, 138},
        {3, 0x00, 1, 60, 63},
        {3, 0x00, 3, 60, 71},
    };
    for (const Case& c : cases) {
        fmt_info_t info = Info(c.cOptions, 0, 0, 1, 0, 0);
        int nSize = c.nVer == 2 ? fmt_enc_size_v2(&info, c.nFrames, c.nPayload) : fmt_enc_size_v3(&info, c.nFrames, c.nPayload);
        EXPECT_EQ(nSize, c.nSize) << "v" << c.nVer << " options " << std::hex << int(c.cOptions) << std::dec << " frames "
                                  << c.nFrames;
    }
}

// The first refusal sticks: later adds and the end call return -1 even if there is room. The end
// call still reports the length of the header and the accepted frames, and adds the terminator if
// it fits, so what was written can be read.
TEST(FormatWriter, RefusedFramesLeaveAReadablePacket)
{
    struct Case {
        const char* pName;
        int nVer;
        uint8_t cOptions;
        int nRoom;
        std::vector<int> frames;
        std::vector<int> addResults;
        int nEndResult;
        int nLength;
        // Each frame is shown as size@offset, where the offset is that of the payload after its
        // prefix. The number after the bar is the reader's last result, 1 for a clean end.
        const char* pLayout; // what a reader finds in the result
    };
    // With room 24 and options DC, the header takes 12 bytes and the first frame 1 + 10, ending at
    // 23. The second frame is refused, yet the terminator still fits and brings the length to 24.
    // With options FC and room 25, one byte is left for a 2-byte terminator, so the length stays
    // 24, and the reader accepts the end of the bytes as the end of the list.
    const Case cases[] = {
        {"header larger than the room", 2, 0xFC, 11, {10}, {-1}, -1, 0, nullptr},
        {"room for the header only", 2, 0xDC, 12, {}, {}, -1, 12, "| 1"},
        {"second frame does not fit", 2, 0xDC, 24, {10, 10}, {0, -1}, -1, 24, "10@13 | 1"},
        {"error stays", 2, 0xDC, 4096, {10, 300, 10}, {0, -1, -1}, -1, 24, "10@13 | 1"},
        {"255 bytes fit a 1-byte prefix, 256 do not", 2, 0xDC, 4096, {255, 256}, {0, -1}, -1, 269, "255@13 | 1"},
        {"v3 1-byte prefix", 3, 0x40, 4096, {256}, {-1}, -1, 4, "| 1"},
        {"65535 bytes fit a 2-byte prefix, 65536 do not", 2, 0xFC, 200000, {65535, 65536}, {0, -1}, -1, 65551,
         "65535@14 | 1"},
        {"second frame without prefixes", 2, 0x9C, 4096, {5, 5}, {0, -1}, -1, 17, "5@12 | 1"},
        {"v3 second frame without prefixes", 3, 0x17, 4096, {5, 5}, {0, -1}, -1, 19, "5@14 | 1"},
        {"v3 2-byte prefixes without bit 6", 3, 0x08, 4096, {300, 300}, {0, 0}, 0, 609, "300@5 300@307 | 1"},
        {"terminator does not fit", 2, 0xFC, 25, {10}, {0}, -1, 24, "10@14 | 1"},
    };
    for (const Case& c : cases) {
        Bytes buf(static_cast<size_t>(c.nRoom), 0xEE);
        fmt_info_t info = Info(c.cOptions, 0x1234, 0x7D00, 1, FMT_MODE_16K, FMT_CODEC_OPUS);
        fmt_enc_t enc;
        int nInit = c.nVer == 2 ? fmt_enc_init_v2(&info, &enc, buf.data(), c.nRoom) : fmt_enc_init_v3(&info, &enc, buf.data(), c.nRoom);
        // A length of 0 in the table marks the case where the header itself does not fit. The add
        // and end calls still run after that failed init and must report the error too.
        EXPECT_EQ(nInit, c.nLength == 0 ? -1 : 0) << c.pName;
        // The loop goes on after a refused frame, which is how the case with a small third frame
        // shows that the error stays.
        for (size_t i = 0; i < c.frames.size(); ++i) {
            Bytes f = Pattern(c.frames[i], static_cast<uint8_t>(i));
            int nRes = c.nVer == 2 ? fmt_enc_add_v2(&enc, f.data(), c.frames[i]) : fmt_enc_add_v3(&enc, f.data(), c.frames[i]);
            EXPECT_EQ(nRes, c.addResults[i]) << c.pName << ", frame " << i;
        }
        int nLen = -1;
        EXPECT_EQ(c.nVer == 2 ? fmt_enc_end_v2(&enc, &nLen) : fmt_enc_end_v3(&enc, &nLen), c.nEndResult) << c.pName;
        EXPECT_EQ(enc.nErr, c.nEndResult) << c.pName;
        EXPECT_EQ(nLen, c.nLength) << c.pName;
        // Without even a header there is nothing to read back.
        if (c.pLayout) {
            buf.resize(static_cast<size_t>(nLen));
            formattest::ReadResult r = Read(buf);
            EXPECT_EQ(r.nOpen, 0) << c.pName;
            EXPECT_EQ(r.layout, c.pLayout) << c.pName;
        }
    }
}

// Room for the header and the payload but not the frame's length prefix: the frame is refused and nothing is
// written past the caller's buffer.
TEST(FormatWriter, FrameRoomCountsItsPrefix)
{
    const struct Case {
        int nVer;
        uint8_t cOptions;
        int nPrefix;
    } cases[] = {{2, 0xDC, 1}, {2, 0xFC, 2}, {3, 0x41, 1}, {3, 0x09, 2}};
    constexpr int kPayload = 20, kGuard = 4;
    const Bytes payload = Pattern(kPayload, 3);
    for (const Case& c : cases) {
        fmt_info_t info = Info(c.cOptions, 0x1234, 0x7D00, 1, FMT_MODE_16K, FMT_CODEC_OPUS);
        // A packet with no frames is a header plus a terminator, and the terminator is as wide as
        // a prefix, so taking off nPrefix leaves the header size.
        const int nHeader = static_cast<int>(Write(c.nVer, info, {}).size()) - c.nPrefix; // less the terminator
        const int nRoom = nHeader + kPayload;
        // The guard bytes lie beyond the room the writer is told about. A check that forgot the
        // prefix would let the payload run up to 2 bytes into them.
        Bytes buf(static_cast<size_t>(nRoom + kGuard), 0xEE);
        fmt_enc_t enc;
        const bool bV2 = c.nVer == 2;
        // The add below works on enc, so a failed init has to stop the test.
        ASSERT_EQ(bV2 ? fmt_enc_init_v2(&info, &enc, buf.data(), nRoom) : fmt_enc_init_v3(&info, &enc, buf.data(), nRoom),
                  0);
        EXPECT_EQ(bV2 ? fmt_enc_add_v2(&enc, payload.data(), kPayload) : fmt_enc_add_v3(&enc, payload.data(), kPayload),
                  FMT_ERR_ROOM)
            << "v" << c.nVer << " options " << std::hex << int(c.cOptions);
        EXPECT_EQ(Bytes(buf.end() - kGuard, buf.end()), Bytes(kGuard, 0xEE))
            << "v" << c.nVer << " options " << std::hex << int(c.cOptions);
    }

    // The packed version-1 writer: room for header, command block and payload but not the frame's 4-byte length.
    Bytes buf(static_cast<size_t>(18 + kPayload + kGuard), 0xEE);
    fmt_v1pck_t pck;
    ASSERT_EQ(fmt_enc_v1pck_begin(18 + kPayload, buf.data(), &pck, 7, 0), 0);
    // The packed writer reports a full packet with its own code, FMT_FULL. Its 4-byte frame length
    // is as wide as the guard, so a payload written after it would end exactly at the guard's last
    // byte.
    EXPECT_EQ(fmt_enc_v1pck_add(&pck, kPayload, payload.data()), FMT_FULL);
    EXPECT_EQ(Bytes(buf.end() - kGuard, buf.end()), Bytes(kGuard, 0xEE));
}

TEST(FormatWriterV1, AudioPacketAndItsRoom)
{
    Bytes header(10);
    // 2 s at 8000 Hz samples; the time is truncated to 32 bits of samples.
    EXPECT_EQ(fmt_enc_v1(FMT_TYPE_AUD, 0xA1B2C3D4, 20000000, header.data()), 10);
    EXPECT_EQ(header, Hex("00 01 A1B2C3D4 00003E80"));
    // The time equals 2^32 + 5 samples at 1250 units each, and the 32-bit field keeps the 5.
    EXPECT_EQ(fmt_enc_v1(FMT_TYPE_CMD, 1, 1250ull * ((1ull << 32) + 5), header.data()), 10);
    EXPECT_EQ(header, Hex("10 01 00000001 00000005"));

    Bytes payload = Pattern(20, 9);
    Bytes buf(30, 0xEE);
    // The packet needs 10 bytes of header and 20 of payload, so 29 is one byte short. The refusal
    // must leave nRoom alone.
    int nRoom = 29;
    EXPECT_EQ(fmt_enc_v1_audio(&nRoom, 20, buf.data(), 0x1234, 20000000, payload.data()), -1);
    EXPECT_EQ(nRoom, 29);
    nRoom = 30;
    EXPECT_EQ(fmt_enc_v1_audio(&nRoom, 20, buf.data(), 0x1234, 20000000, payload.data()), 0);
    EXPECT_EQ(nRoom, 30);
    EXPECT_EQ(buf, Cat({Hex("00 01 00001234 00003E80"), payload}));

    formattest::ReadResult r = Read(buf);
    // A version-1 packet carries no option byte; the 9E, the single channel and the duration are
    // values the reader fills in.
    EXPECT_EQ(formattest::Describe(r.frm), "v1 t0 o9E sid=00001234 ts=00003E80 ch1 m0 c0 d1 cmd=0 pkt=0000 rsv=00");
    // With no prefixes in version 1 audio, everything after the 10-byte header is one frame.
    EXPECT_EQ(r.layout, "20@10 | 1");
}

TEST(FormatWriterV1, PackedFramesReadBackAsFrames)
{
    Bytes f1 = Pattern(33, 1), f2 = Pattern(35, 2);
    // The buffer fits exactly: 18 bytes of header and command block, then 4 + 33 and 4 + 35 for
    // the frames.
    Bytes buf(94, 0xEE);
    fmt_v1pck_t pck;
    ASSERT_EQ(fmt_enc_v1pck_begin(94, buf.data(), &pck, 0x1234, 20000000), 0);
    EXPECT_EQ(pck.nTotal, 18);
    EXPECT_EQ(fmt_enc_v1pck_add(&pck, 33, f1.data()), 0);
    EXPECT_EQ(fmt_enc_v1pck_add(&pck, 0, nullptr), 0); // an empty frame is not written
    EXPECT_EQ(fmt_enc_v1pck_add(&pck, 35, f2.data()), 0);
    // Even a 1-byte frame needs its length field. Unlike a refused frame in versions 2 and 3, a
    // full packet is no lasting error: the end call below still returns 0.
    EXPECT_EQ(fmt_enc_v1pck_add(&pck, 1, f1.data()), FMT_FULL);
    EXPECT_EQ(pck.nFrmCnt, 2);
    // The payload count includes the 4-byte frame lengths: 37 + 39 = 76.
    EXPECT_EQ(pck.nPayload, 76);
    int nLen = 0;
    EXPECT_EQ(fmt_enc_v1pck_end(&pck, &nLen), 0);
    EXPECT_EQ(nLen, 94);
    // The block length 0x50 is 80, the 76 payload bytes plus the 4 of the command word. The total
    // is known only once the last frame is in.
    EXPECT_EQ(buf, Cat({Hex("10 01 00001234 00003E80 | 00000050 00000002 | 00000021"), f1, Hex("00000023"), f2}));

    formattest::ReadResult r = Read(buf);
    EXPECT_EQ(r.nOpen, 0);
    EXPECT_EQ(r.frm.nCmd, static_cast<uint32_t>(FMT_CMD_V1PCK));
    EXPECT_EQ(r.frm.nCmdLen, 80u);
    // The first payload starts at 18 + 4 = 22 and the second at 22 + 33 + 4 = 59.
    EXPECT_EQ(r.layout, "33@22 35@59 | 1");
    EXPECT_EQ(r.frames, (std::vector<Bytes>{f1, f2}));
}

// The smallest packed packet is header and command block, 18 bytes. It can be ended without
// frames; its block length is then 4, the command word alone, and a reader finds an empty list
// that ends cleanly.
TEST(FormatWriterV1, PackedPacketNeedsItsCommandBlock)
{
    Bytes buf(18, 0xEE);
    fmt_v1pck_t pck;
    EXPECT_EQ(fmt_enc_v1pck_begin(17, buf.data(), &pck, 7, 0), -1);
    ASSERT_EQ(fmt_enc_v1pck_begin(18, buf.data(), &pck, 7, 0), 0);
    EXPECT_EQ(fmt_enc_v1pck_add(&pck, 1, buf.data()), FMT_FULL);
    int nLen = 0;
    EXPECT_EQ(fmt_enc_v1pck_end(&pck, &nLen), 0);
    EXPECT_EQ(nLen, 18);
    EXPECT_EQ(buf, Hex("10 01 00000007 00000000 00000004 00000002"));
    EXPECT_EQ(Read(buf).layout, "| 1");
}

} // namespace
