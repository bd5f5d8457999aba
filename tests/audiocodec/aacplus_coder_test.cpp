// The enhanced aacPlus coders of the adapter layer: the ADTS header they write and check, the staging of 20 ms
// frames into blocks, and the decoder's PCM FIFO, priming, take-from-buffer calls and concealment.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/adts_parser.h>
#include <libavcodec/avcodec.h>
}

#include <cstring>
#include <vector>

#include "audiocodec/adapter/adts.h"
#include "audiocodec/adapter/coder_factory.h"
#include "audiocodec/adapter/eaacplus_dec.h"
#include "audiocodec/adapter/eaacplus_enc.h"
#include "platform/aacplus/aacplus_enc.h"
#include "tests/audiocodec/aacplus_stream.h"
#include "tests/audiocodec/wrapper_driver.h"

namespace {

using namespace codectest;
using audiocodec::AudioDecPtr;
using audiocodec::AudioEncPtr;
using audiocodec::CEaacplusDec;
using audiocodec::CEaacplusEnc;

constexpr int kBlock = CEaacplusEnc::kBlockBytes;

AudioEncPtr OpenEnc(int nRate, int nBitRate)
{
    return audiocodec::OpenEncoder(audiocodec::kCoderEaacPlus, nRate, nBitRate, 2);
}

AudioDecPtr OpenDec(int nRate, int nBitRate)
{
    return audiocodec::OpenDecoder(audiocodec::kCoderEaacPlus, nRate, nBitRate, 2);
}

struct DecodeResult {
    bool bOk;
    int nBytes;
    std::vector<uint8_t> pcm; // the room, 0x5A where nothing was written
};

DecodeResult Decode(audiocodec::IAudioDec& dec, const std::vector<uint8_t>* pFrame, int nDataBytes, int nRoom)
{
    DecodeResult r{false, nRoom, std::vector<uint8_t>(static_cast<size_t>(nRoom), 0x5A)};
    const uint8_t* pData = pFrame != nullptr ? pFrame->data() : nullptr;
    r.bOk = dec.Decode(pData, nDataBytes, r.pcm.data(), &r.nBytes);
    return r;
}

DecodeResult DecodeFrame(audiocodec::IAudioDec& dec, const std::vector<uint8_t>& frame, int nRoom)
{
    return Decode(dec, &frame, static_cast<int>(frame.size()), nRoom);
}

DecodeResult TakeFromBuffer(audiocodec::IAudioDec& dec, int nRoom) { return Decode(dec, nullptr, 1, nRoom); }
DecodeResult Lost(audiocodec::IAudioDec& dec, int nRoom) { return Decode(dec, nullptr, 0, nRoom); }

} // namespace

// Header bytes for given lengths, one table per row: AAC LC, the core rate's index, channel configuration 1,
// fullness 0x7FF, one raw block.
TEST(AdtsTest, HeaderBytesPerRow)
{
    struct Length {
        int nFrameBytes;
        uint8_t b3, b4, b5;
    } lengths[] = {
        {8, 0x40, 0x01, 0x1F}, {263, 0x40, 0x20, 0xFF}, {1543, 0x40, 0xC0, 0xFF}, {2047, 0x40, 0xFF, 0xFF},
        {2048, 0x41, 0x00, 0x1F}, // bit 11 of the length lands in byte 3
    };
    for (const AacPlusRow& row : AacPlusRows()) {
        int nIndex = audiocodec::AdtsRateIndex(row.nSampleRate / 2);
        for (const Length& l : lengths) {
            uint8_t h[audiocodec::kAdtsHeaderBytes];
            audiocodec::WriteAdtsHeader(h, nIndex, 1, l.nFrameBytes);
            const uint8_t expected[] = {0xFF, 0xF1, row.nAdtsByte2, l.b3, l.b4, l.b5, 0xFC};
            EXPECT_EQ(0, std::memcmp(h, expected, sizeof(expected))) << RowName(row) << " length " << l.nFrameBytes;
        }
    }
}

TEST(AdtsTest, RateIndexIsTheFirstStandardRateAtMost1000HzAbove)
{
    struct Case {
        int nCoreRate;
        int nIndex;
    } cases[] = {
        {96000, 0}, {95000, 0}, {94999, 1}, {88200, 1}, {64000, 2}, {48000, 3},  {44100, 4},  {32000, 5},
        {24000, 6}, {23000, 6}, {22999, 7}, {22050, 7}, {21050, 7}, {21049, 8}, {20000, 8},  {16000, 8},
        {12000, 9}, {11025, 9}, {10999, 10}, {10025, 10}, {8000, 11}, {7000, 11}, {6999, 12}, {0, 12},
    };
    // 11025 Hz takes 12000's index by this rule; cores start at 16000 Hz here (rates of 32000 Hz and more).
    for (const Case& c : cases) EXPECT_EQ(audiocodec::AdtsRateIndex(c.nCoreRate), c.nIndex) << c.nCoreRate;
}

// What the encoder writes, checked by FFmpeg's own ADTS parser and by its AAC decoder reading ADTS (no
// configuration given): each frame is one raw block of 1024 mono core samples at half the row's rate.
TEST(AdtsTest, FramesParseAndDecodeAsAdtsInFfmpeg)
{
    for (const AacPlusRow& row : AacPlusRows()) {
        auto frames = AdtsFrames(AacPlusInput(row.nSampleRate), row.nSampleRate, row.nBitRate);
        ASSERT_GT(frames.size(), 50u) << RowName(row);

        const AVCodec* pAac = avcodec_find_decoder_by_name("aac");
        AVCodecContext* pCtx = avcodec_alloc_context3(pAac);
        ASSERT_EQ(avcodec_open2(pCtx, pAac, nullptr), 0);
        AVPacket* pPacket = av_packet_alloc();
        AVFrame* pFrame = av_frame_alloc();
        for (size_t i = 0; i < frames.size(); ++i) {
            const auto& f = frames[i];
            ASSERT_GT(f.size(), 7u);
            EXPECT_EQ(f[0], 0xFF);
            EXPECT_EQ(f[1], 0xF1);
            EXPECT_EQ(f[2], row.nAdtsByte2);
            EXPECT_EQ(f[6], 0xFC);
            uint32_t nSamples = 0;
            uint8_t nBlocks = 0;
            ASSERT_EQ(av_adts_header_parse(f.data(), &nSamples, &nBlocks), 0) << RowName(row) << i;
            EXPECT_EQ(nSamples, 1024u);
            EXPECT_EQ(nBlocks, 1);

            ASSERT_EQ(av_new_packet(pPacket, static_cast<int>(f.size())), 0);
            std::memcpy(pPacket->data, f.data(), f.size());
            ASSERT_EQ(avcodec_send_packet(pCtx, pPacket), 0) << RowName(row) << " frame " << i;
            ASSERT_EQ(avcodec_receive_frame(pCtx, pFrame), 0) << RowName(row) << " frame " << i;
            EXPECT_EQ(pFrame->nb_samples, 1024);
            EXPECT_EQ(pFrame->ch_layout.nb_channels, 1);
            EXPECT_EQ(pFrame->sample_rate, row.nSampleRate / 2);
            av_frame_unref(pFrame);
            av_packet_unref(pPacket);
        }
        av_frame_free(&pFrame);
        av_packet_free(&pPacket);
        avcodec_free_context(&pCtx);
    }
}

TEST(EaacplusEncTest, OpenRefusals)
{
    struct Case {
        int nRate, nBitRate, nChannels, nBits;
        bool bOk;
    } cases[] = {
        {48000, 32000, 2, 16, true},  {44100, 24000, 2, 16, true},  {32000, 18000, 2, 16, true},
        {48000, 16000, 2, 16, true},  {48000, 48000, 2, 16, true},  {96000, 32000, 2, 16, true},
        {48000, 32000, 1, 16, false}, {48000, 32000, 2, 8, false},  {48000, 32000, 2, 24, false},
        {48000, 15999, 2, 16, false}, {48000, 48001, 2, 16, false}, {24000, 32000, 2, 16, false},
        {31999, 32000, 2, 16, false}, // below 32000 Hz
        {40000, 32000, 2, 16, false}, // a core of 20000 Hz: no tuning for it
    };
    for (const Case& c : cases) {
        CEaacplusEnc enc;
        EXPECT_EQ(enc.Open(c.nRate, c.nBitRate, c.nChannels, c.nBits), c.bOk)
            << c.nRate << " " << c.nBitRate << " " << c.nChannels << " " << c.nBits;
        EXPECT_EQ(enc.GetBytesPerCall(), c.bOk ? kBlock : -1);
        EXPECT_EQ(enc.GetBufferedBytes(), c.bOk ? 0 : -1);
        enc.Close();
    }
    // An open coder stays open as it is.
    CEaacplusEnc enc;
    ASSERT_TRUE(enc.Open(48000, 32000, 2, 16));
    EXPECT_TRUE(enc.Open(24000, 1, 1, 8));
    EXPECT_EQ(enc.GetBytesPerCall(), kBlock);
}

TEST(EaacplusEncTest, OnlyExactly20msIsStaged)
{
    AudioEncPtr pEnc = OpenEnc(48000, 32000);
    ASSERT_NE(pEnc, nullptr);
    std::vector<uint8_t> pcm(kBlock + 4, 0x11);
    std::vector<uint8_t> out(1543, 0xAB);
    struct Case {
        int nBytes;
        bool bOk;
    } cases[] = {{1920, false}, {kBlock + 4, false}, {3836, false}, {0, false}, {3840, true}};
    int nStaged = 0;
    for (const Case& c : cases) {
        int nCount = static_cast<int>(out.size());
        EXPECT_EQ(pEnc->Encode(pcm.data(), c.nBytes, out.data(), &nCount), c.bOk) << c.nBytes;
        if (c.bOk) nStaged += c.nBytes;
        EXPECT_EQ(pEnc->GetBufferedBytes(), nStaged) << c.nBytes;
        EXPECT_EQ(out[0], 0xAB) << "nothing written";
    }
    pEnc->DropBuffered();
    EXPECT_EQ(pEnc->GetBufferedBytes(), 0);
}

// At each row: an ADTS frame appears only on an input that completes a block, the first one after the layer's
// delay, and every block after that gives exactly one frame.
TEST(EaacplusEncTest, OneFramePerCompletedBlockAfterTheLayersDelay)
{
    for (const AacPlusRow& row : AacPlusRows()) {
        AudioEncPtr pEnc = OpenEnc(row.nSampleRate, row.nBitRate);
        ASSERT_NE(pEnc, nullptr);
        Pcm input = AacPlusInput(row.nSampleRate);
        const int nFrameBytes = AacPlusFrameBytes(row.nSampleRate);
        int nCompleted = 0;
        int nFrames = 0;
        for (int i = 0; i < 60; ++i) {
            std::vector<uint8_t> pcm = FrameBytes(input, row.nSampleRate, 2, i);
            std::vector<uint8_t> out(1543);
            int nCount = static_cast<int>(out.size());
            ASSERT_TRUE(pEnc->Encode(pcm.data(), nFrameBytes, out.data(), &nCount));
            int nDone = (i + 1) * nFrameBytes / kBlock;
            bool bCompletes = nDone > nCompleted;
            nCompleted = nDone;
            EXPECT_EQ(pEnc->GetBufferedBytes(), (i + 1) * nFrameBytes % kBlock);
            if (nCount > 0) ++nFrames;
            EXPECT_EQ(nCount > 0, bCompletes && nCompleted > kAacPlusEncoderDelayBlocks)
                << RowName(row) << " input " << i;
            EXPECT_EQ(nFrames, std::max(0, nCompleted - kAacPlusEncoderDelayBlocks)) << RowName(row) << i;
        }
    }
}

// The caller's room must hold the whole ADTS frame: otherwise false, count 0, nothing written.
TEST(EaacplusEncTest, FrameLargerThanTheRoomIsRefused)
{
    AudioEncPtr pEnc = OpenEnc(48000, 32000);
    Pcm input = AacPlusInput(48000);
    std::vector<uint8_t> out(1543, 0xAB);
    int i = 0;
    int nCount = 0;
    // Up to the input before the one that gives the first frame.
    for (; i < 4; ++i) {
        nCount = static_cast<int>(out.size());
        ASSERT_TRUE(pEnc->Encode(FrameBytes(input, 48000, 2, i).data(), 3840, out.data(), &nCount));
        ASSERT_EQ(nCount, 0);
    }
    nCount = 8;
    EXPECT_FALSE(pEnc->Encode(FrameBytes(input, 48000, 2, i).data(), 3840, out.data(), &nCount));
    EXPECT_EQ(nCount, 0);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[7], 0xAB);
}

namespace {

// A primed decoder of the row and the frames that fed it.
struct Primed {
    AudioDecPtr pDec;
    std::vector<std::vector<uint8_t>> frames;
    int g;
};

Primed PrimedDecoder(const AacPlusRow& row)
{
    Primed p{OpenDec(row.nSampleRate, row.nBitRate), AdtsFrames(AacPlusInput(row.nSampleRate), row.nSampleRate,
                                                                  row.nBitRate),
             AacPlusFrameBytes(row.nSampleRate)};
    if (p.pDec == nullptr || p.frames.size() < 20) return p;
    DecodeResult first = DecodeFrame(*p.pDec, p.frames[10], p.g);
    EXPECT_TRUE(first.bOk);
    EXPECT_EQ(first.nBytes, 0) << "the first frame only fills the FIFO";
    EXPECT_EQ(p.pDec->GetBufferedBytes(), 0) << "not primed";
    DecodeResult second = DecodeFrame(*p.pDec, p.frames[11], p.g);
    EXPECT_TRUE(second.bOk);
    EXPECT_EQ(second.nBytes, p.g) << "the second frame primes it";
    EXPECT_EQ(p.pDec->GetBufferedBytes(), 2 * kBlock - p.g);
    return p;
}

} // namespace

TEST(EaacplusDecTest, OpenAndSizes)
{
    struct Case {
        int nRate, nChannels, nBits;
        bool bOk;
    } cases[] = {{48000, 2, 16, true}, {44100, 2, 16, true}, {32000, 2, 16, true}, {48000, 1, 16, false},
                 {48000, 2, 8, false}, {40000, 2, 16, false}};
    for (const Case& c : cases) {
        CEaacplusDec dec;
        EXPECT_EQ(dec.Open(c.nRate, 32000, c.nChannels, c.nBits), c.bOk) << c.nRate;
        EXPECT_EQ(dec.GetBytesPerCall(), c.bOk ? kBlock : -1);
        EXPECT_EQ(dec.GetBufferedBytes(), c.bOk ? 0 : -1);
        EXPECT_TRUE(dec.CanConceal());
    }
}

// Every malformed frame is refused and leaves the FIFO as it was.
TEST(EaacplusDecTest, MalformedFramesAreRefusedWithTheFifoUnchanged)
{
    const AacPlusRow& row = AacPlusRows().back();
    Primed p = PrimedDecoder(row);
    ASSERT_NE(p.pDec, nullptr);
    const std::vector<uint8_t>& good = p.frames[12];

    auto withLength = [](std::vector<uint8_t> f, int nLen) {
        f[3] = static_cast<uint8_t>((f[3] & 0xFC) | (nLen >> 11 & 3));
        f[4] = static_cast<uint8_t>(nLen >> 3);
        f[5] = static_cast<uint8_t>((nLen & 7) << 5 | 0x1F);
        return f;
    };
    auto changed = [&](int nAt, uint8_t nValue) {
        std::vector<uint8_t> f(good);
        f[static_cast<size_t>(nAt)] = nValue;
        return f;
    };
    std::vector<uint8_t> oversize(7 + 1537, 0);
    std::copy(good.begin(), good.begin() + 7, oversize.begin());
    std::vector<uint8_t> garbage(good.begin(), good.begin() + 7);
    for (int i = 0; i < 150; ++i) garbage.push_back(static_cast<uint8_t>(i * 37 + 11));
    struct Case {
        const char* pName;
        std::vector<uint8_t> frame;
    } cases[] = {
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 7)},
        {"three bytes", std::vector<uint8_t>(good.begin(), good.begin() + 3)},
        {"byte 0", changed(0, 0xFE)},
        {"byte 6, two raw blocks", changed(6, 0xFD)},
        {"byte 6, other fullness", changed(6, 0x00)},
        {"length above the bytes", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"length 7", withLength(good, 7)},
        {"length 0", withLength(good, 0)},
        {"payload above 1536 bytes", withLength(oversize, 7 + 1537)},
        {"garbage behind a valid header", withLength(garbage, static_cast<int>(garbage.size()))},
    };
    const int nBefore = p.pDec->GetBufferedBytes();
    for (const Case& c : cases) {
        DecodeResult r = DecodeFrame(*p.pDec, c.frame, p.g);
        EXPECT_FALSE(r.bOk) << c.pName;
        EXPECT_EQ(p.pDec->GetBufferedBytes(), nBefore) << c.pName;
        EXPECT_EQ(r.pcm[0], 0x5A) << c.pName << ": nothing written";
    }
    // A payload of exactly 1536 bytes passes the checks (the decoder below still judges it).
    int nLen = 0;
    EXPECT_TRUE(audiocodec::ParseAdtsFrame(withLength(oversize, 7 + 1536).data(), 7 + 1537, &nLen));
    EXPECT_EQ(nLen, 7 + 1536);
    // Too little room is refused before anything else.
    EXPECT_FALSE(DecodeFrame(*p.pDec, good, p.g - 1).bOk);
    EXPECT_EQ(p.pDec->GetBufferedBytes(), nBefore);
}

// At every row each good frame adds one block of exactly 8192 bytes; 20 ms come out per call once primed.
TEST(EaacplusDecTest, PrimingAndBlocksPerRow)
{
    for (const AacPlusRow& row : AacPlusRows()) {
        Primed p = PrimedDecoder(row);
        ASSERT_NE(p.pDec, nullptr);
        for (int i = 12; i < 14; ++i) {
            int nBefore = p.pDec->GetBufferedBytes();
            DecodeResult r = DecodeFrame(*p.pDec, p.frames[static_cast<size_t>(i)], p.g);
            ASSERT_TRUE(r.bOk);
            EXPECT_EQ(r.nBytes, p.g);
            EXPECT_EQ(p.pDec->GetBufferedBytes(), nBefore + kBlock - p.g) << RowName(row);
        }
    }
}

// Take-from-buffer calls serve 20 ms while the FIFO holds that much; below it the decoder is no longer primed,
// and the next frame only refills.
TEST(EaacplusDecTest, TakeFromBufferAndUnpriming)
{
    Primed p = PrimedDecoder(AacPlusRows().back());
    ASSERT_NE(p.pDec, nullptr);
    int nServed = 0;
    while (p.pDec->GetBufferedBytes() >= p.g) {
        DecodeResult r = TakeFromBuffer(*p.pDec, p.g);
        ASSERT_TRUE(r.bOk);
        ASSERT_EQ(r.nBytes, p.g);
        ++nServed;
    }
    EXPECT_EQ(nServed, (2 * kBlock - p.g) / p.g);
    DecodeResult dry = TakeFromBuffer(*p.pDec, p.g);
    EXPECT_TRUE(dry.bOk);
    EXPECT_EQ(dry.nBytes, 0);
    EXPECT_EQ(p.pDec->GetBufferedBytes(), 0) << "no longer primed";
    DecodeResult refill = DecodeFrame(*p.pDec, p.frames[12], p.g);
    EXPECT_TRUE(refill.bOk);
    EXPECT_EQ(refill.nBytes, 0) << "below two blocks again";
    EXPECT_EQ(DecodeFrame(*p.pDec, p.frames[13], p.g).nBytes, p.g);

    p.pDec->DropBuffered();
    EXPECT_EQ(p.pDec->GetBufferedBytes(), 0);
    EXPECT_EQ(DecodeFrame(*p.pDec, p.frames[14], p.g).nBytes, 0) << "dropping unprimes";
}

// A block goes into the FIFO whole or not at all: with no room for one, the frame fails and nothing is written.
TEST(EaacplusDecTest, FullFifoRefusesTheFrame)
{
    Primed p = PrimedDecoder(AacPlusRows().back());
    ASSERT_NE(p.pDec, nullptr);
    size_t i = 12;
    while (p.pDec->GetBufferedBytes() <= CEaacplusDec::kFifoBytes - kBlock) {
        DecodeResult r = DecodeFrame(*p.pDec, p.frames[i++], p.g);
        ASSERT_TRUE(r.bOk);
        ASSERT_EQ(r.nBytes, p.g);
    }
    const int nFull = p.pDec->GetBufferedBytes();
    DecodeResult r = DecodeFrame(*p.pDec, p.frames[i], p.g);
    EXPECT_FALSE(r.bOk);
    EXPECT_EQ(p.pDec->GetBufferedBytes(), nFull);
    EXPECT_EQ(r.pcm[0], 0x5A);
    EXPECT_FALSE(Lost(*p.pDec, p.g).bOk) << "a concealment block needs the same room";
    EXPECT_EQ(p.pDec->GetBufferedBytes(), nFull);
}

// Lost frames: nothing before the FIFO is primed; then the last good block at half level per loss in a row, and
// silence from the fourth loss. The served stream is the FIFO's blocks in order.
TEST(EaacplusDecTest, LostFramesPrimedAndUnprimed)
{
    const AacPlusRow& row = AacPlusRows().back();
    AudioDecPtr pDec = OpenDec(row.nSampleRate, row.nBitRate);
    auto frames = AdtsFrames(AacPlusInput(row.nSampleRate), row.nSampleRate, row.nBitRate);
    const int g = AacPlusFrameBytes(row.nSampleRate);
    DecodeResult unprimed = Lost(*pDec, g);
    EXPECT_TRUE(unprimed.bOk);
    EXPECT_EQ(unprimed.nBytes, 0);

    std::vector<uint8_t> served;
    auto take = [&](const DecodeResult& r) {
        ASSERT_TRUE(r.bOk);
        served.insert(served.end(), r.pcm.begin(), r.pcm.begin() + r.nBytes);
    };
    take(DecodeFrame(*pDec, frames[20], g));
    take(DecodeFrame(*pDec, frames[21], g));
    const int kLosses = 5;
    for (int i = 0; i < kLosses; ++i) {
        take(Lost(*pDec, g));
        while (pDec->GetBufferedBytes() >= g) take(TakeFromBuffer(*pDec, g));
    }
    ASSERT_GE(served.size(), static_cast<size_t>((2 + kLosses) * kBlock - g));
    Pcm stream = ToSamples(served);
    const size_t nBlockValues = kBlock / 2;
    Pcm last(stream.begin() + nBlockValues, stream.begin() + 2 * nBlockValues);
    ASSERT_GT(Energy(last), 1e4) << "speech in the last good block";
    for (int k = 1; k <= kLosses; ++k) {
        size_t nAt = (1 + static_cast<size_t>(k)) * nBlockValues;
        size_t nEnd = std::min(stream.size(), nAt + nBlockValues);
        for (size_t j = nAt; j < nEnd; ++j) {
            int16_t nExpected = k <= CEaacplusDec::kMaxConcealedBlocks
                                    ? static_cast<int16_t>(last[j - nAt] / (1 << k))
                                    : int16_t{0};
            ASSERT_EQ(stream[j], nExpected) << "loss " << k << " sample " << j - nAt;
        }
    }
    // A good frame ends the run: the next loss is at half level again.
    take(DecodeFrame(*pDec, frames[22], g));
    take(Lost(*pDec, g));
    EXPECT_GT(pDec->GetBufferedBytes(), 0);
}
