// The encoder and decoder tables: row data where a peer or the nodes depend on it, and the two lookups.
#include <gtest/gtest.h>

#include <memory>

#include "audiocodec/nodes/auto_dec.h"
#include "audiocodec/nodes/auto_enc.h"
#include "audiocodec/speex/speex_stereo_dec.h"
#include "audiocodec/wrappers/aacplus_dec_wrapper.h"
#include "audiocodec/wrappers/aacplus_enc_wrapper.h"
#include "audiocodec/wrappers/adapter_dec.h"
#include "audiocodec/wrappers/adapter_enc.h"
#include "tests/audiocodec/node_test_util.h"
#include "tests/common/testkit.h"

namespace {

using namespace nodetest;

// Both tables are indexed by the same row number, so a row must describe the same rate, channels
// and codec on either side. Only the bit rate may differ, and only in the Speex stereo rows.
TEST(CodecTables, RowsFollowEachOtherWithTheDecoderDifferences)
{
    for (int i = 0; i < kCodecTableRows; ++i) {
        SCOPED_TRACE(i);
        const EncTableEntry& enc = EncTable[i];
        const DecTableEntry& dec = DecTable[i];
        EXPECT_EQ(dec.sampleRate, enc.sampleRate);
        EXPECT_EQ(dec.channels, enc.channels);
        EXPECT_EQ(dec.codecId, enc.codecId);
        EXPECT_EQ(enc.bits, 16);
        EXPECT_EQ(dec.bits, 16);
        EXPECT_EQ(enc.duration, 200000);
        EXPECT_EQ(dec.duration, 200000);
        // The Speex stereo decoder rows carry the mid/side rate of their sample rate.
        const bool bSpeexStereo = (i >= 2 && i <= 4) || (i >= 6 && i <= 8);
        // Rows 2 to 4 take the encoder default of row 2 and rows 6 to 8 that of row 6. Row 3
        // therefore decodes with 63200 although its own encoder default is 84800, and row 8 with
        // 30400 instead of 16250.
        EXPECT_EQ(dec.bitRate, bSpeexStereo ? EncTable[i < 6 ? 2 : 6].defaultBitRate : enc.defaultBitRate);
    }
    EXPECT_EQ(DecTable[3].bitRate, 63200);
    EXPECT_EQ(EncTable[3].defaultBitRate, 84800);
    EXPECT_EQ(DecTable[8].bitRate, 30400);
    EXPECT_EQ(EncTable[8].defaultBitRate, 16250);
}

// Checks the buffer sizes the rows ask for. The last case multiplies 600000000 Hz by 2 channels
// and 2 bytes, giving 2400000000, which exceeds a signed 32-bit value but fits an unsigned one;
// divided by 50 frames a second it is 48000000.
TEST(CodecTables, LargestFrames)
{
    struct Case {
        int nRow;
        int nEncMax;
        int nDecMax;
    };
    // Rows 13 and 31 show a decoder size that is one PCM frame: 48000 / 50 x 2 x 2 = 3840 and
    // 44100 / 50 x 2 x 2 = 3528. Rows 2 and 9 give 512 in both tables.
    const Case cases[] = {
        {0, 420, 2560},  {1, 420, 2560},   {2, 512, 512},    {9, 512, 512},    {10, 420, 640},
        {13, 420, 3840}, {14, 420, 320},   {17, 420, 1280},  {22, 1380, 882},  {29, 1380, 3840},
        {30, 1380, 2560}, {31, 1380, 3528}, {33, 320, 320},   {34, 320, 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nRow);
        EXPECT_EQ(RowMaxFrameBytes(EncTable[c.nRow]), c.nEncMax);
        EXPECT_EQ(RowMaxFrameBytes(DecTable[c.nRow]), c.nDecMax);
    }
    // The PCM rows ignore the channel count.
    EXPECT_EQ(EncTable[34].maxFrameBytes(16000, 2, 200000, 0x1001, 0, 1), 640);
    EXPECT_EQ(DecTable[34].maxFrameBytes(16000, 2, 200000, 0x1001), 640);
    // Unsigned arithmetic: a product past the signed range still gives the right size.
    EXPECT_EQ(DecTable[13].maxFrameBytes(600000000, 2, 200000, 0x1006), 48000000);
}

// The factories return base pointers, so the concrete class is checked with dynamic_cast. A
// factory that returned null would fail the same check, because casting null gives null.
TEST(CodecTables, RowsCreateTheirWrappers)
{
    // Declared before the codecs, so it is destroyed after them and is still in place while they
    // are deleted.
    testkit::CDebugOutputCapture capture;
    std::unique_ptr<CEncBase> pEnc(CreateRowEncoder(EncTable[11], 24000));
    EXPECT_NE(dynamic_cast<COPUSEnc*>(pEnc.get()), nullptr);
    pEnc.reset(CreateRowEncoder(EncTable[32], 32000));
    EXPECT_NE(dynamic_cast<CEAACPLUSEnc*>(pEnc.get()), nullptr);
    pEnc.reset(CreateRowEncoder(EncTable[17], 14000));
    EXPECT_NE(dynamic_cast<CAMRWBEnc*>(pEnc.get()), nullptr);
    for (int nRow : {2, 3, 4, 6, 7, 8}) {
        std::unique_ptr<CDecBase> pDec(CreateRowDecoder(DecTable[nRow], DecTable[nRow].bitRate));
        EXPECT_NE(dynamic_cast<CSpxStereoDec*>(pDec.get()), nullptr) << nRow;
    }
    std::unique_ptr<CDecBase> pDec(CreateRowDecoder(DecTable[30], 18000));
    EXPECT_NE(dynamic_cast<CEAACPLUSDec*>(pDec.get()), nullptr);
    pDec.reset(CreateRowDecoder(DecTable[15], 18000));
    EXPECT_NE(dynamic_cast<CSILKDec*>(pDec.get()), nullptr);
}

TEST(CodecTables, EncoderRowSelection)
{
    struct Case {
        int nRate;
        int nChannels;
        int nCodec;
        int bAuto;
        int nRow;
        int nNodeRow; // the node's: a 44100 Hz stream is coded at 48000 Hz
    };
    // With automatic choice on, the codec is ignored: 0x1006 at 16000 Hz stereo gives row 2, not
    // 11. For 44100 Hz stereo, automatic choice finds row 27 in the plain lookup but row 0 in the
    // node. At 24000 Hz neither way finds a row.
    const Case cases[] = {
        {16000, 2, 0, 1, 2, 2},        {8000, 1, 0, 1, 9, 9},         {48000, 2, 0, 1, 0, 0},
        {16000, 2, 0x1006, 0, 11, 11}, {16000, 2, 0x100a, 0, 2, 2},   {16000, 2, 0x1008, 0, 17, 17},
        {44100, 2, 0x100a, 0, 31, 32}, {48000, 1, 0x1009, 0, 28, 28}, {16000, 2, 0x1006, 1, 2, 2},
        {24000, 1, 0, 1, -1, -1},      {24000, 1, 0x1006, 0, -1, -1}, {44100, 1, 0x1006, 0, 26, 12},
        {44100, 2, 0, 1, 27, 0},       {44100, 1, 0x100a, 0, 26, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nRate << "/" << c.nChannels << " codec " << c.nCodec);
        EXPECT_EQ(FindEncRow(EncTable, c.nRate, c.nChannels, c.nCodec, c.bAuto != 0), c.nRow);
        // The node's lookup over its input type.
        CAutoEnc enc;
        enc.SetCodec(c.nCodec, c.bAuto);
        // The cases without a row skip the input type, so for them the node has to answer -1 with
        // no type set.
        if (c.nRow >= 0) {
            ASSERT_EQ(enc.SetInputType(0, PcmType(c.nRate, c.nChannels).Get()), 0);
        }
        EXPECT_EQ(enc.SelectCodecRow(), c.nNodeRow);
    }
}

TEST(CodecTables, DecoderRowSelection)
{
    struct Case {
        int nCodec;
        int nRate;
        int nChannels;
        int nRow;
    };
    // Unlike the encoder lookup, there is no automatic choice here: 0x1006 matches row 13 at 48000
    // Hz stereo but nothing at 24000 Hz.
    const Case cases[] = {
        {0x1005, 16000, 2, 4}, {0x1004, 16000, 2, 3}, {0x1002, 16000, 2, 2},  {0x1006, 48000, 2, 13},
        {0x1007, 16000, 1, 15}, {0x100a, 48000, 2, 32}, {0x1001, 8000, 1, 34}, {0x1006, 24000, 2, -1},
        {0x1234, 16000, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.nCodec << std::dec << " " << c.nRate);
        EXPECT_EQ(FindDecRow(DecTable, c.nCodec, c.nRate, c.nChannels, 16), c.nRow);
        CAutoDec dec;
        // Setting the input type already runs the lookup. An unmatched type is refused with -1 and
        // leaves the selection at -1.
        EXPECT_EQ(dec.SetInputType(0, AudioType(c.nCodec, c.nRate, c.nChannels).Get()), c.nRow >= 0 ? 0 : -1);
        EXPECT_EQ(dec.GetDecSel(), c.nRow);
    }
    // The sample size is part of the match: the same request with 16 bits finds row 13.
    EXPECT_EQ(FindDecRow(DecTable, 0x1006, 48000, 2, 8), -1);
}

} // namespace
