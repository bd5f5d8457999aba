// What the writers put in, the reader gives back: over option bytes, frame counts, rate codes and the tables.
#include <gtest/gtest.h>

#include "tests/format/format_util.h"

namespace {

using formattest::Bytes;
using formattest::Info;
using formattest::Pattern;
using formattest::Read;
using formattest::Write;

// The header fields a reader reports for a packet written from info with its option byte.
fmt_frm_t Expected(int nVer, const fmt_info_t& info)
{
    const unsigned o = info.cOptions;
    fmt_frm_t f{};
    // Mode, codec and channel count travel together in one info byte, so without its option bit a
    // reader falls back to mode 0, codec 0 and one channel.
    const bool bInfo = nVer == 2 ? (o & FMT_V2_INFO) : (o & FMT_V3_INFO);
    f.cChannels = bInfo && info.cChannels > 1 ? 2 : 1;
    f.cMode = bInfo ? info.cMode : 0;
    f.cCodec = bInfo ? info.cCodec : 0;
    if (nVer == 2) {
        f.nStreamId = (o & FMT_V2_SID) ? info.nStreamId : 0;
        // Without the 32-bit flag just the low half of the timestamp is sent: under option byte
        // 0x56, 0x89ABCDEF reads back as 0xCDEF.
        f.nTimestamp = !(o & FMT_V2_TS) ? 0 : (o & FMT_V2_TS32) ? info.nTimestamp : (info.nTimestamp & 0xFFFF);
    } else {
        // In version 3 an absent stream id or packet number reads as all ones, while an absent
        // timestamp reads as 0. Version 2 reports 0 for each of its absent fields.
        f.nStreamId = (o & FMT_V3_SID) ? info.nStreamId : 0xFFFFFFFFu;
        f.nTimestamp = (o & FMT_V3_TS) ? info.nTimestamp : 0;
        f.wPktNum = (o & FMT_V3_PKT) ? info.wPktNum : 0xFFFF;
    }
    return f;
}

TEST(FormatRoundTrip, OptionBytesAndFrameCounts)
{
    struct Options {
        int nVer;
        uint8_t cOptions;
        bool bPrefixed;
    };
    const Options options[] = {
        {2, 0xDC, true}, {2, 0xFC, true}, {2, 0xC0, true},  {2, 0x40, true},  {2, 0x60, true},
        {2, 0x56, true}, {2, 0xFE, true}, {2, 0x9E, false}, {2, 0x00, false}, {3, 0x57, true},
        {3, 0x1F, true}, {3, 0x7F, true}, {3, 0x40, true},  {3, 0x08, true},  {3, 0x17, false},
    };
    const fmt_info_t base = Info(0, 0xCAFEBABE, 0x89ABCDEF, 2, FMT_MODE_32K, FMT_CODEC_OPUS, 0x1234);
    for (const Options& o : options) {
        for (int nFrames : {1, 3, 10}) {
            // Without length prefixes nothing marks where one frame ends and the next begins, so
            // such a packet holds a single frame.
            if (!o.bPrefixed && nFrames > 1) continue;
            fmt_info_t info = base;
            info.cOptions = o.cOptions;
            std::vector<Bytes> frames;
            int nPayload = 0;
            for (int i = 0; i < nFrames; ++i) {
                // Sizes run 1, 24, 47 up to 208 for ten frames. They fit a one-byte prefix and are
                // never 0, because a zero length on the wire ends the frame list.
                frames.push_back(Pattern(1 + 23 * i % 250, static_cast<uint8_t>(i * 31)));
                nPayload += static_cast<int>(frames.back().size());
            }
            const std::string what = "v" + std::to_string(o.nVer) + " options " + std::to_string(o.cOptions) +
                                     ", " + std::to_string(nFrames) + " frames";
            const int nSize = o.nVer == 2 ? fmt_enc_size_v2(&info, nFrames, nPayload)
                                          : fmt_enc_size_v3(&info, nFrames, nPayload);

            // The size is exactly enough: one byte less and the packet cannot be written.
            int nRes = -9;
            Bytes packet = Write(o.nVer, info, frames, nSize, &nRes);
            // The starting value -9 matches neither 0 nor -1, so a result that was never set fails
            // here.
            EXPECT_EQ(nRes, 0) << what;
            EXPECT_EQ(static_cast<int>(packet.size()), nSize) << what;
            Write(o.nVer, info, frames, nSize - 1, &nRes);
            EXPECT_EQ(nRes, -1) << what;

            formattest::ReadResult r = Read(packet);
            fmt_frm_t want = Expected(o.nVer, info);
            EXPECT_EQ(r.nOpen, 0) << what;
            EXPECT_EQ(r.frm.cVersion, o.nVer) << what;
            EXPECT_EQ(r.frm.cOptions, o.cOptions) << what;
            EXPECT_EQ(r.frm.nStreamId, want.nStreamId) << what;
            EXPECT_EQ(r.frm.nTimestamp, want.nTimestamp) << what;
            EXPECT_EQ(r.frm.wPktNum, o.nVer == 3 ? want.wPktNum : 0) << what;
            EXPECT_EQ(r.frm.cChannels, want.cChannels) << what;
            EXPECT_EQ(r.frm.cMode, want.cMode) << what;
            EXPECT_EQ(r.frm.cCodec, want.cCodec) << what;
            // The same duration is expected whether or not the options include a duration byte.
            EXPECT_EQ(r.frm.cDur, FMT_DUR_20MS) << what;
            EXPECT_EQ(r.frames, frames) << what;
            EXPECT_EQ(r.nLast, 1) << what;
        }
    }
}

TEST(FormatRoundTrip, EveryRateCodeBothWays)
{
    struct Case {
        int cMode;
        uint64_t t;        // 100-ns time
        uint32_t nSamples; // the header timestamp it becomes
        uint64_t tBack;    // the time that timestamp reads back as
    };
    // Rate code 0 is 8000 Hz, or 1250 time units a sample: 20000000 / 1250 = 16000. For code 4,
    // 24000 Hz, 417 * 3 / 1250 truncates to 1 sample, and 1250 / 3 truncates back to 416, so a
    // round trip can lose a unit.
    const Case cases[] = {
        {0, 20000000, 16000, 20000000},
        {1, 20000000, 20000000, 25000000000ull}, // unassigned: the time itself, read back at 8000 Hz
        {2, 20000000, 32000, 20000000},
        {3, 20000000, 20000000, 25000000000ull},
        {4, 20000000, 48000, 20000000},
        {5, 20000000, 20000000, 25000000000ull},
        {6, 20000000, 64000, 20000000},
        {7, 20000000, 96000, 20000000},
        // Truncating division both ways.
        {0, 1249, 0, 0},
        {4, 417, 1, 416},
        {6, 313, 1, 312},
        {7, 209, 1, 208},
        // 64-bit intermediates: t * 3 passes 32 bits; the sample count wraps at 32 bits.
        {7, 2000000000, 9600000, 2000000000},
        {0, 1250ull * 0x100000005ull, 5, 6250},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fmt_dur_to_samples(c.cMode, c.t), c.nSamples) << "mode " << c.cMode << " t " << c.t;
        // The way back starts from the table's sample count, not from the result above, so an
        // error in one direction cannot hide one in the other.
        EXPECT_EQ(fmt_samples_to_dur(c.cMode, c.nSamples), c.tBack) << "mode " << c.cMode << " s " << c.nSamples;
    }
    // The largest sample count shows that the multiplication is done in 64 bits before any
    // division.
    EXPECT_EQ(fmt_samples_to_dur(FMT_MODE_8K, 0xFFFFFFFFu), 0xFFFFFFFFull * 1250);
    EXPECT_EQ(fmt_samples_to_dur(FMT_MODE_48K, 0xFFFFFFFFu), 0xFFFFFFFFull * 625 / 3);
}

TEST(FormatTables, CodecNibblesAndRateCodes)
{
    // The order is not numeric: 0x1001 sits at nibble 4, so nibbles 0 to 3 map to 0x1002 + n and
    // nibbles from 5 up to 0x1001 + n.
    const int ids[FMT_CODEC_COUNT] = {0x1002, 0x1003, 0x1004, 0x1005, 0x1001, 0x1006,
                                      0x1007, 0x1008, 0x1009, 0x100a, 0x100b};
    for (int n = 0; n < FMT_CODEC_COUNT; ++n) {
        EXPECT_EQ(fmt_codec_id(n), ids[n]) << n;
        EXPECT_EQ(fmt_codec_nibble(ids[n]), n) << n;
    }
    for (int n : {-1, 11, 15, 16}) EXPECT_EQ(fmt_codec_id(n), 0) << n;
    // An unknown id gives -1 rather than 0, since 0 is the valid nibble of 0x1002. The values
    // 0x1000 and 0x100c lie just outside the known range, and 0x2002 differs from a known id in
    // its high byte alone.
    for (int id : {0, 0x1000, 0x100c, 0x2002}) EXPECT_EQ(fmt_codec_nibble(id), -1) << id;

    const int rates[FMT_MOD_MAX] = {8000, 0, 16000, 0, 24000, 0, 32000, 48000};
    for (int m = 0; m < FMT_MOD_MAX; ++m) {
        EXPECT_EQ(fmt_mode_rate(m), rates[m]) << m;
        // Unassigned codes have rate 0 and no way back: looking up rate 0 must give -1, not the
        // first unassigned code.
        if (rates[m]) {
            EXPECT_EQ(fmt_rate_mode(rates[m]), m) << m;
        }
    }
    for (int m : {-1, 8}) EXPECT_EQ(fmt_mode_rate(m), 0) << m;
    for (int r : {0, 11025, 22050, 44100, 96000}) EXPECT_EQ(fmt_rate_mode(r), -1) << r;
}

} // namespace
