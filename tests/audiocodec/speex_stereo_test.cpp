// The Speex stereo frame layouts and the stereo decoder's reading of them.
#include <gtest/gtest.h>

#include <speex/speex.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "audiocodec/speex/speex_frame.h"
#include "audiocodec/speex/speex_stereo_dec.h"
#include "audiocodec/speex/speex_stereo_enc.h"
#include "tests/audiocodec/codec_signal.h"

namespace {

using codectest::Pcm;

template <typename Enc>
std::vector<std::vector<uint8_t>> EncodeAll(Enc& enc, const Pcm& stereo, int nRate)
{
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < codectest::FrameCount(stereo, nRate, 2); ++i) {
        auto pcm = codectest::FrameBytes(stereo, nRate, 2, i);
        enc.EncodeFrame(pcm.data(), static_cast<int>(pcm.size()));
        std::vector<uint8_t> frame(512);
        frame.resize(static_cast<size_t>(enc.GetEncoded(frame.data(), static_cast<int>(frame.size()))));
        frames.push_back(frame);
    }
    return frames;
}

// Decodes a run of plain Speex frames, as a receiver without the stereo layer would.
Pcm DecodePlain(int nRate, const std::vector<std::vector<uint8_t>>& frames)
{
    void* pState = speex_decoder_init(nRate == 8000 ? &speex_nb_mode : &speex_wb_mode);
    SpeexBits bits;
    speex_bits_init(&bits);
    Pcm out;
    Pcm frame(static_cast<size_t>(codectest::FrameSamples(nRate)));
    for (const auto& f : frames) {
        speex_bits_read_from(&bits, reinterpret_cast<const char*>(f.data()), static_cast<int>(f.size()));
        EXPECT_EQ(speex_decode_int(pState, &bits, frame.data()), 0);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(pState);
    return out;
}

// The coders make no part as long as 255 bytes, so the framing test writes part A's bit stream itself. An explicit
// instantiation may name a private member: this hands out the encoder's bit buffer.
SpeexBits CSpeexEncoder::*EncoderBits();
template <SpeexBits CSpeexEncoder::*pBits>
struct EncoderBitsAccess {
    friend SpeexBits CSpeexEncoder::*EncoderBits() { return pBits; }
};
template struct EncoderBitsAccess<&CSpeexEncoder::m_bits>;

} // namespace

// 16000 Hz mid/side at 63200 bit/s: [n][mid frame of n bytes][side frame], each part a plain Speex frame of its
// signal.
TEST(SpeexStereoLayoutTest, MidSideFrameIsLengthMidSide)
{
    const int nRate = 16000;
    Pcm mono = codectest::Speech(nRate);
    Pcm stereo = codectest::MakeStereo(mono, codectest::StereoKind::kTwoVoices);
    std::unique_ptr<CSXMSEnc> pEnc(CSXMSEnc::Create(nRate, 63200));
    ASSERT_NE(pEnc, nullptr);
    std::vector<std::vector<uint8_t>> mids, sides;
    for (const auto& frame : EncodeAll(*pEnc, stereo, nRate)) {
        ASSERT_GE(frame.size(), 3u);
        size_t n = frame[0];
        ASSERT_GE(n, 1u);
        ASSERT_LT(n + 1, frame.size());
        mids.emplace_back(frame.begin() + 1, frame.begin() + 1 + static_cast<long>(n));
        sides.emplace_back(frame.begin() + 1 + static_cast<long>(n), frame.end());
    }
    Pcm left = codectest::Channel(stereo, 2, 0);
    Pcm right = codectest::Channel(stereo, 2, 1);
    Pcm mid(left.size()), side(left.size());
    for (size_t i = 0; i < left.size(); ++i) {
        mid[i] = static_cast<int16_t>((left[i] + right[i]) / 2);
        side[i] = static_cast<int16_t>((left[i] - right[i]) / 2);
    }
    EXPECT_GT(codectest::BestCorrelation(mid, DecodePlain(nRate, mids), 400), 0.8);
    EXPECT_GT(codectest::BestCorrelation(side, DecodePlain(nRate, sides), 400), 0.7);
    // Quality 10 for mid spends more bytes than quality 6 for side.
    EXPECT_GT(mids[60].size(), sides[60].size());
}

// An intensity frame of n Speex bytes is n + 1 bytes long, starts with 0, and decodes with all n bytes; a
// decoder made for the two-channel codec takes it as intensity stereo too.
TEST(SpeexStereoLayoutTest, IntensityFrameIsTaggedWholeSpeexFrame)
{
    const int nRate = 8000;
    Pcm stereo = codectest::MakeStereo(codectest::Speech(nRate), codectest::StereoKind::kPanned);
    std::unique_ptr<CSXISEnc> pEnc(CSXISEnc::Create(nRate, 16250));
    ASSERT_NE(pEnc, nullptr);
    auto pcm = codectest::FrameBytes(stereo, nRate, 2, 60);
    const auto original = pcm;
    pEnc->EncodeFrame(pcm.data(), static_cast<int>(pcm.size()));
    EXPECT_EQ(pcm, original) << "the input frame is left as it was";
    std::vector<uint8_t> frame(512);
    int nBytes = pEnc->GetEncoded(frame.data(), 512);
    ASSERT_GT(nBytes, 1);
    EXPECT_EQ(frame[0], 0);
    EXPECT_EQ(pEnc->GetEncoded(frame.data(), 512), 0) << "one frame out per frame in";

    for (int nCodec : {0x1002, 0x1004, 0x1005}) {
        std::unique_ptr<CSXISEnc> pFresh(CSXISEnc::Create(nRate, 16250));
        std::unique_ptr<CSpxStereoDec> pDec(CSpxStereoDec::Create(nRate, nCodec));
        ASSERT_NE(pDec, nullptr);
        Pcm decoded;
        for (const auto& f : EncodeAll(*pFresh, stereo, nRate)) {
            ASSERT_EQ(f[0], 0);
            pDec->SetPayload(f.data(), static_cast<int>(f.size()));
            Pcm out(320);
            ASSERT_EQ(pDec->GetFrame(out.data(), 640), 640);
            decoded.insert(decoded.end(), out.begin(), out.end());
        }
        Pcm left = codectest::Channel(decoded, 2, 0);
        Pcm right = codectest::Channel(decoded, 2, 1);
        EXPECT_GT(codectest::BestCorrelation(codectest::Channel(stereo, 2, 0), left, 200), 0.75) << nCodec;
        // Right is the same speech at about half the level on the left.
        EXPECT_GT(codectest::BestCorrelation(left, right, 0), 0.95) << nCodec;
        EXPECT_NEAR(codectest::Energy(right) / codectest::Energy(left), 0.25, 0.1) << nCodec;
    }
}

// A lost frame after intensity frames is concealed in intensity mode: the two channels stay alike, where a
// mid/side concealment from a decoder that never had a mid frame would give opposite channels.
TEST(SpeexStereoLayoutTest, LostFrameAfterIntensityStaysIntensity)
{
    const int nRate = 16000;
    Pcm stereo = codectest::MakeStereo(codectest::Speech(nRate), codectest::StereoKind::kPanned);
    std::unique_ptr<CSXISEnc> pEnc(CSXISEnc::Create(nRate, 43450));
    std::unique_ptr<CSpxStereoDec> pDec(CSpxStereoDec::Create(nRate, 0x1002));
    auto frames = EncodeAll(*pEnc, stereo, nRate);
    Pcm out(640);
    for (int i = 0; i < 50; ++i) {
        pDec->SetPayload(frames[static_cast<size_t>(i)].data(), static_cast<int>(frames[static_cast<size_t>(i)].size()));
        pDec->GetFrame(out.data(), 1280);
    }
    for (const auto& lost : {std::vector<uint8_t>{}, std::vector<uint8_t>{7}, std::vector<uint8_t>{9, 1, 2}}) {
        pDec->SetPayload(lost.empty() ? nullptr : lost.data(), static_cast<int>(lost.size()));
        ASSERT_EQ(pDec->GetFrame(out.data(), 1280), 1280);
        Pcm left = codectest::Channel(out, 2, 0);
        Pcm right = codectest::Channel(out, 2, 1);
        EXPECT_GT(codectest::Energy(left), 100.0);
        EXPECT_GT(codectest::BestCorrelation(left, right, 0), 0.9);
    }
}

TEST(SpeexStereoLayoutTest, ParseTellsTheLayouts)
{
    const uint8_t frame[] = {2, 0xA1, 0xA2, 0xB1, 0xB2, 0xB3};
    struct Case {
        const char* pName;
        std::vector<uint8_t> bytes;
        bool bLost;
        bool bIntensity;
        int nA;
        int nB;
    } cases[] = {
        {"empty", {}, true, false, 0, 0},
        {"one byte", {0}, true, false, 0, 0},
        {"intensity", {0, 1, 2, 3}, false, true, 0, 3},
        {"two-part", std::vector<uint8_t>(frame, frame + 6), false, false, 2, 3},
        {"part B of one byte", {2, 1, 2, 3}, false, false, 2, 1},
        {"no room for part B", {3, 1, 2, 3}, true, false, 0, 0},
        {"part A past the end", {255, 1, 2}, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        StereoFrameParts parts = ParseStereoFrame(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(parts.bLost, c.bLost) << c.pName;
        EXPECT_EQ(parts.bIntensity, c.bIntensity) << c.pName;
        EXPECT_EQ(parts.nA, c.nA) << c.pName;
        EXPECT_EQ(parts.nB, c.nB) << c.pName;
        if (!parts.bLost) {
            EXPECT_EQ(parts.pB + parts.nB, c.bytes.data() + c.bytes.size()) << c.pName;
        }
    }
}

// A frame that does not fit the room is not written at all, and an input of another length codes nothing.
TEST(SpeexStereoLayoutTest, EncodersWriteWholeFramesOfWholeInputs)
{
    const int nRate = 16000;
    Pcm stereo = codectest::MakeStereo(codectest::Speech(nRate), codectest::StereoKind::kTwoVoices);
    std::unique_ptr<CSXStereoEnc> pEnc(CSXStereoEnc::Create(nRate, 84800));
    ASSERT_NE(pEnc, nullptr);
    auto pcm = codectest::FrameBytes(stereo, nRate, 2, 60);
    pEnc->EncodeFrame(pcm.data(), static_cast<int>(pcm.size()));
    std::vector<uint8_t> out(512, 0xEE);
    EXPECT_EQ(pEnc->GetEncoded(out.data(), 20), 0);
    EXPECT_EQ(out[0], 0xEE);
    int nBytes = pEnc->GetEncoded(out.data(), 512);
    EXPECT_GT(nBytes, 20);

    for (int nLen : {0, 1278, 1282, 2560}) {
        std::vector<uint8_t> odd(static_cast<size_t>(nLen), 1);
        pEnc->EncodeFrame(odd.data(), nLen);
        EXPECT_EQ(pEnc->GetEncoded(out.data(), 512), 0) << nLen;
    }
    EXPECT_EQ(CSXStereoEnc::Create(48000, 84800), nullptr);
    EXPECT_EQ(CSXMSEnc::Create(44100, 63200), nullptr);
    EXPECT_EQ(CSXISEnc::Create(32000, 43450), nullptr);
}

// Two-part frames: part A's length byte must be 1 .. 255 (0 is the intensity tag), and the room must hold the
// length byte too. A refused frame writes nothing.
TEST(SpeexStereoLayoutTest, TwoPartFrameBounds)
{
    const auto pcm = codectest::FrameBytes(codectest::Speech(16000), 16000, 1, 40);
    const auto* pSamples = reinterpret_cast<const int16_t*>(pcm.data());
    CSpeexEncoder b;
    ASSERT_TRUE(b.Init(16000, 8));
    b.EncodeFrame(pSamples);
    const int nB = b.EncodedBytes();
    struct Case {
        const char* pName;
        int nA;            // bytes of part A; -1: a coded frame
        int nRoomLess;     // room = 1 + part A + part B - this
        bool bWritten;
    } cases[] = {
        {"empty part A", 0, 0, false},
        {"255-byte part A", 255, 0, true},
        {"256-byte part A", 256, 0, false},
        {"room without the length byte", -1, 1, false},
        {"room for all", -1, 0, true},
    };
    for (const Case& c : cases) {
        CSpeexEncoder a;
        ASSERT_TRUE(a.Init(16000, 8));
        if (c.nA < 0) {
            a.EncodeFrame(pSamples);
        } else {
            SpeexBits& bits = a.*EncoderBits();
            speex_bits_reset(&bits);
            for (int i = 0; i < c.nA; ++i) speex_bits_pack(&bits, 0xA5, 8);
        }
        const int nA = a.EncodedBytes();
        const int nRoom = 1 + nA + nB - c.nRoomLess;
        std::vector<uint8_t> out(static_cast<size_t>(std::max(nRoom, 0) + 1), 0xEE); // one guard byte
        const int nWritten = WriteTwoPartFrame(a, b, out.data(), nRoom);
        if (c.bWritten) {
            EXPECT_EQ(nWritten, 1 + nA + nB) << c.pName;
            EXPECT_EQ(out[0], nA) << c.pName;
            const StereoFrameParts parts = ParseStereoFrame(out.data(), nWritten);
            EXPECT_FALSE(parts.bIntensity) << c.pName;
            EXPECT_EQ(parts.nA, nA) << c.pName;
            EXPECT_EQ(parts.nB, nB) << c.pName;
        } else {
            EXPECT_EQ(nWritten, 0) << c.pName;
            EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xEE)) << c.pName;
        }
        EXPECT_EQ(out.back(), 0xEE) << c.pName;
    }

    // Intensity frames: the tag byte counts against the room as well.
    CSpeexEncoder is;
    ASSERT_TRUE(is.Init(16000, 8));
    is.EncodeFrame(pSamples);
    const int n = is.EncodedBytes();
    std::vector<uint8_t> out(static_cast<size_t>(n + 1), 0xEE);
    EXPECT_EQ(WriteIntensityFrame(is, out.data(), n), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xEE));
    EXPECT_EQ(WriteIntensityFrame(is, out.data(), n + 1), n + 1);
    EXPECT_EQ(out[0], 0);
}
