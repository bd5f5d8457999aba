// Received payloads however broken, and outputs too small: every decoder gives a full frame or nothing, and
// touches no memory outside its buffers (the payload's memory block is exactly its bytes, so the sanitizer build
// catches any read past it).
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "tests/audiocodec/codec_cases.h"
#include "tests/audiocodec/wrapper_driver.h"

namespace {

using namespace codectest;

std::vector<uint8_t> RandomBytes(size_t n, unsigned nSeed)
{
    std::mt19937 rng(nSeed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

std::vector<CodecCase> DecodingCases()
{
    std::vector<CodecCase> cases;
    for (const CodecCase& c : AllCodecCases())
        if (c.bConceals) cases.push_back(c);
    return cases;
}

class BrokenPayloadTest : public testing::TestWithParam<CodecCase> {};

TEST_P(BrokenPayloadTest, EveryPayloadGivesAFullFrame)
{
    const CodecCase& c = GetParam();
    std::unique_ptr<CEncBase> pEnc(c.makeEncoder());
    Pcm input = CaseInput(c);
    std::vector<std::vector<uint8_t>> good;
    for (int i = 40; i < 50; ++i) good.push_back(EncodeOne(*pEnc, FrameBytes(input, c.nSampleRate, c.nChannels, i)));
    const auto& valid = good.back();

    struct Payload {
        const char* pName;
        std::vector<uint8_t> bytes;
        bool bMemory;
    } payloads[] = {
        {"no memory", {}, false},
        {"empty", {}, true},
        {"one byte 0x00", {0x00}, true},
        {"one byte 0xFF", {0xFF}, true},
        {"two bytes", {0x00, 0xFF}, true},
        {"random", RandomBytes(60, 1), true},
        {"random, first byte 0", [] { auto b = RandomBytes(90, 2); b[0] = 0; return b; }(), true},
        {"part A past the end", {200, 1, 2, 3}, true},
        {"part A fills it", {3, 1, 2, 3}, true},
        {"truncated frame", std::vector<uint8_t>(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2)),
         true},
        {"frame less its last byte", std::vector<uint8_t>(valid.begin(), valid.end() - 1), true},
        {"oversize", RandomBytes(5000, 3), true},
        {"oversize valid start", [&] { auto b = valid; b.resize(4000, 0xA5); return b; }(), true},
    };
    const size_t nFrameBytes = static_cast<size_t>(PcmFrameBytes(c));
    for (const Payload& p : payloads) {
        std::unique_ptr<CDecBase> pDec(c.makeDecoder());
        for (size_t i = 0; i + 1 < good.size(); ++i) DecodeOne(*pDec, good[i]);
        BufPtr pBuf = MakeBuf(p.bytes, 0, p.bMemory);
        EXPECT_EQ(DecodeOne(*pDec, pBuf.get()).size(), nFrameBytes) << p.pName;
        EXPECT_EQ(DecodeOne(*pDec, valid).size(), nFrameBytes) << p.pName << ", then a good frame";
        // A run of the broken payload, as a stuck sender would give.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(DecodeOne(*pDec, pBuf.get()).size(), nFrameBytes) << p.pName;
    }
}

// The output is checked before anything is written: a null output or one short of a frame gives 0 and leaves
// the caller's bytes as they were.
TEST_P(BrokenPayloadTest, ShortOutputIsNotWritten)
{
    const CodecCase& c = GetParam();
    std::unique_ptr<CEncBase> pEnc(c.makeEncoder());
    std::unique_ptr<CDecBase> pDec(c.makeDecoder());
    Pcm input = CaseInput(c);
    auto frame = EncodeOne(*pEnc, FrameBytes(input, c.nSampleRate, c.nChannels, 40));
    ASSERT_FALSE(frame.empty());
    const int nFrameBytes = PcmFrameBytes(c);

    BufPtr pBuf = MakeBuf(frame);
    pDec->SetInput(pBuf.get());
    EXPECT_EQ(pDec->GetFrame(nullptr, 3840), 0);
    std::vector<uint8_t> out(static_cast<size_t>(nFrameBytes), 0x5A);
    EXPECT_EQ(pDec->GetFrame(out.data(), nFrameBytes - 1), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(static_cast<size_t>(nFrameBytes), 0x5A));

    BufPtr pPcm = MakeBuf(FrameBytes(input, c.nSampleRate, c.nChannels, 41));
    pEnc->SetInput(pPcm.get());
    EXPECT_EQ(pEnc->GetEncoded(nullptr, 1380), 0);
    EXPECT_EQ(pEnc->GetEncoded(out.data(), 0), 0);
    EXPECT_EQ(out[0], 0x5A);
}

INSTANTIATE_TEST_SUITE_P(Rows, BrokenPayloadTest, testing::ValuesIn(DecodingCases()),
                         [](const testing::TestParamInfo<CodecCase>& info) { return info.param.name; });

} // namespace
