// The reader on hand-made packets: every header version, the version-3 extension chain, command packets, and the
// malformed and truncated forms a network can deliver.
#include <gtest/gtest.h>

#include "tests/format/format_util.h"

namespace {

using formattest::Bytes;
using formattest::Cat;
using formattest::Hex;
using formattest::Pattern;
using formattest::Read;

// A row says what opening a packet and reading it to the end must give. Results are the reader's
// codes: 0 success, 1 the normal end, -2 a bad header or frame list, -3 an unknown version, -4 a
// bad command. Read goes on asking after a failed open, so such a row has the code twice: in nOpen
// and in pLayout.
struct Case {
    const char* pName;
    Bytes packet;
    int nOpen;
    const char* pHeader; // Describe() of the opened state; nullptr: not checked
    const char* pLayout; // frames as "length@offset", then "| " and the result that ended the list
};

// EXPECT keeps the table going after a mismatch, with the row's name in the message. nErr holds
// negative results alone: a list that ended with 1 leaves it at 0.
void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        formattest::ReadResult r = Read(c.packet);
        EXPECT_EQ(r.nOpen, c.nOpen) << c.pName;
        EXPECT_EQ(r.frm.nErr, r.nLast < 0 ? r.nLast : 0) << c.pName; // every error is kept
        if (c.pHeader) {
            EXPECT_EQ(formattest::Describe(r.frm), c.pHeader) << c.pName;
        }
        EXPECT_EQ(r.layout, c.pLayout) << c.pName;
    }
}

// The first byte carries the packet type in its high nibble and a reserved nibble below; the
// second a reserved nibble, then the version. 0A 52 thus reads as type 0, version 2, reserved A
// and 5. Versions 0 and 1 have no options byte and are reported with options 9E.
TEST(FormatReader, HeadersOfEveryVersion)
{
    // Offsets follow from the optional fields. Version 2 with options FC has 3 fixed bytes, 4 of
    // stream identifier, 4 of timestamp and 1 of channels, mode and codec: the 2-byte prefix is at
    // 12, the frame at 14. Byte 25 is mode 2 and codec 5; A5 adds the top bit for two channels. An
    // identifier or packet number left out reads as 0 in version 2, but as FFFFFFFF or FFFF in
    // version 3.
    RunCases({
        {"empty", {}, -2, nullptr, "| -2"},
        {"two bytes", Hex("00 02"), -2, nullptr, "| -2"},
        {"version 4", Hex("00 04 00 00"), -3, nullptr, "| -3"},
        {"version 15 beside a reserved nibble", Hex("00 FF 00"), -3, nullptr, "| -3"},

        {"v0 audio: one frame, the rest", Hex("00 00 1234 00000010 AA BB"), 0,
         "v0 t0 o9E sid=00001234 ts=00000010 ch1 m0 c0 d1 cmd=0 pkt=0000 rsv=00", "2@8 | 1"},
        {"v0 short header", Hex("00 00 1234 000000"), -2, nullptr, "| -2"},
        {"v1 audio", Hex("00 01 A1B2C3D4 00003E80 AA"), 0,
         "v1 t0 o9E sid=A1B2C3D4 ts=00003E80 ch1 m0 c0 d1 cmd=0 pkt=0000 rsv=00", "1@10 | 1"},
        {"v1 header only", Hex("00 01 A1B2C3D4 00003E80"), 0, nullptr, "| 1"},
        {"v1 short header", Hex("00 01 A1B2C3D4 00003E"), -2, nullptr, "| -2"},
        {"v1 packet type 2", Hex("20 01 A1B2C3D4 00003E80 AA"), -2, nullptr, "| -2"},

        {"v2 options 0x00: the rest is one frame", Hex("00 02 00 AA BB CC"), 0,
         "v2 t0 o00 sid=00000000 ts=00000000 ch1 m0 c0 d1 cmd=0 pkt=0000 rsv=00", "3@3 | 1"},
        {"v2 header only", Hex("00 02 00"), 0, nullptr, "| 1"},
        {"v2 worked-example header", Hex("00 02 FC 00001234 00007D00 25 0001 AA 0000"), 0,
         "v2 t0 oFC sid=00001234 ts=00007D00 ch1 m2 c5 d1 cmd=0 pkt=0000 rsv=00", "1@14 | 1"},
        {"v2 16-bit timestamp and duration byte", Hex("00 02 56 1234 A5 03 01 EE 00"), 0,
         "v2 t0 o56 sid=00000000 ts=00001234 ch2 m2 c5 d3 cmd=0 pkt=0000 rsv=00", "1@8 | 1"},
        {"v2 reserved nibbles are kept", Hex("0A 52 00 77"), 0,
         "v2 t0 o00 sid=00000000 ts=00000000 ch1 m0 c0 d1 cmd=0 pkt=0000 rsv=A5", "1@3 | 1"},
        {"v2 reserved option bit ignored", Hex("00 02 41 01 AA 00"), 0, nullptr, "1@4 | 1"},
        {"v2 short header", Hex("00 02 FC 00001234 00007D00"), -2, nullptr, "| -2"},
        {"v2 packet type 2", Hex("20 02 00 11"), -2, nullptr, "| -2"},
        {"v2 packet type 15", Hex("F0 02 00 11"), -2, nullptr, "| -2"},

        {"v3 every field", Hex("00 03 3F 01 F9 BEEF 01020304 A1B2C3D4 0002 AA BB 0000"), 0,
         "v3 t0 o3F sid=A1B2C3D4 ts=01020304 ch2 m7 c9 d1 cmd=0 pkt=BEEF rsv=00", "2@17 | 1"},
        {"v3 without stream identifier", Hex("00 03 06 0005 00000009 CC"), 0,
         "v3 t0 o06 sid=FFFFFFFF ts=00000009 ch1 m0 c0 d1 cmd=0 pkt=0005 rsv=00", "1@9 | 1"},
        {"v3 without packet number or timestamp", Hex("00 03 01 00000007 CC"), 0,
         "v3 t0 o01 sid=00000007 ts=00000000 ch1 m0 c0 d1 cmd=0 pkt=FFFF rsv=00", "1@7 | 1"},
        {"v3 missing fields", Hex("00 03 07 0005 0000"), -2, nullptr, "| -2"},
        {"v3 2-byte prefixes win over 1-byte", Hex("00 03 48 0001 AA 0000"), 0, nullptr, "1@5 | 1"},
        {"v3 packet type 2 reads as audio", Hex("20 03 40 01 AA 00"), 0,
         "v3 t2 o40 sid=FFFFFFFF ts=00000000 ch1 m0 c0 d1 cmd=0 pkt=FFFF rsv=00", "1@4 | 1"},
        {"v3 packet type 3", Hex("30 03 40 01 AA 00"), -2, nullptr, "| -2"},
    });
}

// The top bit of an extension byte says that another follows; the low seven announce fields to
// step over. Those fields come after the whole chain and after the known fields.
TEST(FormatReader, VersionThreeExtensionChain)
{
    // In the chain of two, 81 announces 4 bytes and goes on, 02 announces 4 more and ends it: 3
    // fixed bytes, 2 of chain and 8 skipped put the prefix at 13 and the frame at 14. Bits 03 need
    // eight bytes: eight give an empty list, seven fail the open.
    RunCases({
        // 0x21 announces a 1-byte and a 4-byte field: five bytes after the stream identifier.
        {"one extension byte", Hex("00 03 C1 21 00001234 E1 E2 E3 E4 E5 02 AB CD 00"), 0,
         "v3 t0 oC1 sid=00001234 ts=00000000 ch1 m0 c0 d1 cmd=0 pkt=FFFF rsv=00", "2@14 | 1"},
        {"a chain of two", Hex("00 03 C0 81 02 E1E2E3E4 E5E6E7E8 01 AB 00"), 0, nullptr, "1@14 | 1"},
        {"every announcing bit", Cat({Hex("00 03 80 7F"), Bytes(15, 0xE0)}), 0, nullptr, "| 1"},
        {"announced fields just fit", Hex("00 03 80 03 E1E2E3E4 E5E6E7E8"), 0, nullptr, "| 1"},
        {"announced fields past the end", Hex("00 03 80 03 E1E2E3E4 E5E6E7"), -2, nullptr, "| -2"},
        {"known fields and announced ones past the end", Hex("00 03 81 01 00001234 E1E2E3"), -2, nullptr, "| -2"},
        {"chain runs out", Hex("00 03 80 80"), -2, nullptr, "| -2"},
        {"chain runs out later", Hex("00 03 80 80 80 80"), -2, nullptr, "| -2"},
        {"chain without bytes", Hex("00 03 80"), -2, nullptr, "| -2"},
    });
}

TEST(FormatReader, FrameLists)
{
    // 12 bytes long: the first prefix is at 12 with its frame at 13 to 50, the second prefix at 51
    // with its frame at 52.
    Bytes hdrDC = Hex("00 02 DC 00001234 00007D00 20");
    // A bad entry does not undo what came before it: the open answers 0, earlier frames are handed
    // out, and the read that meets the entry fails. Running out of bytes between frames is a
    // normal end, but inside a prefix or frame it is -2.
    RunCases({
        {"v2 0xDC: two frames of 38, terminator, level bytes",
         Cat({hdrDC, Hex("26"), Pattern(38, 1), Hex("26"), Pattern(38, 2), Hex("00 0A 14 1E")}), 0,
         "v2 t0 oDC sid=00001234 ts=00007D00 ch1 m2 c0 d1 cmd=0 pkt=0000 rsv=00", "38@13 38@52 | 1"},
        {"bytes after the terminator are no frame", Hex("00 02 40 02 AA BB 00 03 CC DD EE"), 0, nullptr, "2@4 | 1"},
        {"end of packet without terminator", Hex("00 02 40 02 AA BB"), 0, nullptr, "2@4 | 1"},
        {"frame longer than the rest", Hex("00 02 40 02 AA BB 05 CC"), 0, nullptr, "2@4 | -2"},
        {"2-byte prefix cut in half", Hex("00 02 60 0002 AA BB 00"), 0, nullptr, "2@5 | -2"},
        {"2-byte prefix longer than the rest", Hex("00 02 60 FFFF AA"), 0, nullptr, "| -2"},
    });
}

// In versions 0 and 1 a command is a block: a 32-bit length, which counts the 4-byte code, then
// the code. In versions 2 and 3 the code is the first frame, reported as cmd and also handed out
// as a frame.
TEST(FormatReader, CommandPackets)
{
    Bytes v0 = Hex("10 00 1234 00000000");
    // The 10-byte header puts the block's length at 10, its code at 14 and the first length of a
    // packed list at 18, hence the first frame at 22.
    Bytes v1 = Hex("10 01 00000009 00000000");
    // The block, not the packet, bounds a packed list. Length 0E is 14: 4 of code, 4 of length, 2
    // of frame, 4 of closing zero. Length 9 leaves one byte for a frame that claims 5, so the read
    // gives -4 although the packet holds all five. 7FFFFFFF has to be compared with the bytes
    // left, since adding it to an int position could overflow.
    RunCases({
        {"v0 end of stream has no frames", Cat({v0, Hex("00000004 00000001")}), 0,
         "v0 t1 o9E sid=00001234 ts=00000000 ch1 m0 c0 d1 cmd=1 pkt=0000 rsv=00", "| -1"},
        {"v1 end of stream", Cat({v1, Hex("00000004 00000001")}), 0,
         "v1 t1 o9E sid=00000009 ts=00000000 ch1 m0 c0 d1 cmd=1 pkt=0000 rsv=00", "| 1"},
        {"v1 block shorter than length and code", Cat({v1, Hex("00000004 000000")}), -4, nullptr, "| -4"},
        {"v1 block length below 4", Cat({v1, Hex("00000003 00000001")}), -4, nullptr, "| -4"},
        {"v1 block length past the packet", Cat({v1, Hex("00000005 00000001")}), -4, nullptr, "| -4"},
        {"v1 block length with the top bit", Cat({v1, Hex("80000004 00000001")}), -4, nullptr, "| -4"},
        {"v1 unknown command is kept", Cat({v1, Hex("00000004 00000007")}), 0,
         "v1 t1 o9E sid=00000009 ts=00000000 ch1 m0 c0 d1 cmd=7 pkt=0000 rsv=00", "| 1"},

        {"v1 packed: one frame, zero length ends", Cat({v1, Hex("0000000E 00000002 | 00000002 AA BB | 00000000")}), 0,
         nullptr, "2@22 | 1"},
        {"v1 packed: negative length ends", Cat({v1, Hex("0000000D 00000002 | 00000001 AA | FFFFFFFF")}), 0, nullptr,
         "1@22 | 1"},
        {"v1 packed: block ends the list", Cat({v1, Hex("0000000A 00000002 | 00000002 AA BB | 00000001 CC")}), 0, nullptr,
         "2@22 | 1"},
        {"v1 packed: frame past the block", Cat({v1, Hex("00000009 00000002 | 00000005 AA | BBCCDDEE")}), 0, nullptr,
         "| -4"},
        {"v1 packed: part of a length left", Cat({v1, Hex("0000000B 00000002 | 00000001 AA | 0000")}), 0, nullptr,
         "1@22 | -4"},
        // The block ends at the packet's end with 1 or 3 bytes of a length: none of them may be read past.
        {"v1 packed: one byte of a length left", Cat({v1, Hex("0000000A 00000002 | 00000001 AA | 00")}), 0, nullptr,
         "1@22 | -4"},
        {"v1 packed: three bytes of a length left", Cat({v1, Hex("0000000C 00000002 | 00000001 AA | 000000")}), 0,
         nullptr, "1@22 | -4"},
        {"v1 packed: length 0x7FFFFFFF", Cat({v1, Hex("0000000C 00000002 | 7FFFFFFF AABBCCDD")}), 0, nullptr,
         "| -4"},

        {"v2 end of stream", Hex("10 02 C0 00001234 04 00000001 00"), 0,
         "v2 t1 oC0 sid=00001234 ts=00000000 ch1 m0 c0 d1 cmd=1 pkt=0000 rsv=00", "4@8 | 1"},
        {"v2 command without prefixes", Hex("10 02 00 00000001"), 0, nullptr, "4@3 | 1"},
        {"v2 unknown command is kept", Hex("10 02 40 04 00000009 00"), 0,
         "v2 t1 o40 sid=00000000 ts=00000000 ch1 m0 c0 d1 cmd=9 pkt=0000 rsv=00", "4@4 | 1"},
        {"v2 command frame below 4 bytes", Hex("10 02 40 03 000001 00"), -4, nullptr, "| -4"},
        {"v2 command without prefixes below 4 bytes", Hex("10 02 00 000001"), -4, nullptr, "| -4"},
        {"v2 command prefix missing", Hex("10 02 40"), -4, nullptr, "| -4"},
        {"v2 command 2-byte prefix cut", Hex("10 02 60 00"), -4, nullptr, "| -4"},
        {"v2 command frame past the packet", Hex("10 02 40 05 00000001"), -4, nullptr, "| -4"},
        {"v3 end of stream", Hex("10 03 40 04 00000001 00"), 0,
         "v3 t1 o40 sid=FFFFFFFF ts=00000000 ch1 m0 c0 d1 cmd=1 pkt=FFFF rsv=00", "4@4 | 1"},
        // A peer's end of stream whose command frame ends at the packet's end, without a terminator.
        {"v2 end of stream ending at the packet's end", Hex("10 02 40 04 00000001"), 0,
         "v2 t1 o40 sid=00000000 ts=00000000 ch1 m0 c0 d1 cmd=1 pkt=0000 rsv=00", "4@4 | 1"},
        {"v3 end of stream ending at the packet's end", Hex("10 03 41 00001234 04 00000001"), 0,
         "v3 t1 o41 sid=00001234 ts=00000000 ch1 m0 c0 d1 cmd=1 pkt=FFFF rsv=00", "4@8 | 1"},
    });
}

TEST(FormatReader, OutsideBuffersAndLengths)
{
    // Left without initial values: open has to set it up even when it refuses the buffer, as the
    // check of nInitialized shows.
    fmt_frm_t frm;
    const uint8_t bytes[] = {0x00, 0x02, 0x00, 0xAA};
    EXPECT_EQ(fmt_dec_open(&frm, nullptr, 4), -2);
    EXPECT_EQ(fmt_dec_open(&frm, bytes, -1), -2);
    EXPECT_EQ(fmt_dec_open(&frm, bytes, 0), -2);
    EXPECT_EQ(frm.nInitialized, FMT_MAGIC_CODE);

    // After a failure the reader repeats it and hands out nothing, however often it is asked.
    const uint8_t* pFrm = bytes;
    // Both outputs start non-empty, so that clearing them is visible.
    int nLen = 5;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fmt_dec_next(&frm, &pFrm, &nLen), -2);
        EXPECT_EQ(pFrm, nullptr);
        EXPECT_EQ(nLen, 0);
    }

    // The length bounds the packet, not the memory behind it.
    ASSERT_EQ(fmt_dec_open(&frm, bytes, 3), 0);
    // With length 3 the AA behind the header does not count and the list is empty; length 4 would
    // make it a one-byte frame. Opening again also dropped the error kept from the calls above.
    EXPECT_EQ(fmt_dec_next(&frm, &pFrm, &nLen), 1);
}

} // namespace
