// The coder adapter layer: factories, the Opus coders' settings and concealment, and the SILK decoder's delay
// line with its redundancy recovery.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audiocodec/adapter/coder_factory.h"
#include "audiocodec/nodes/enc_table.h"
#include "platform/silk/silk_sdk.h"
#include "tests/audiocodec/silk_calls.h"

namespace {

using audiocodec::AudioDecPtr;
using audiocodec::AudioEncPtr;
using codectest::Pcm;

std::vector<uint8_t> Encode(audiocodec::IAudioEnc& enc, const std::vector<uint8_t>& frame, int nRoom = 1500)
{
    std::vector<uint8_t> out(static_cast<size_t>(nRoom));
    int nBytes = nRoom;
    if (!enc.Encode(frame.data(), static_cast<int>(frame.size()), out.data(), &nBytes)) return {};
    out.resize(static_cast<size_t>(nBytes));
    return out;
}

// Decodes one payload (none: lost) into a buffer of nRoom bytes; the PCM written, or nothing when it fails.
Pcm Decode(audiocodec::IAudioDec& dec, const std::vector<uint8_t>* pPayload, int nRoom = 3840)
{
    Pcm out(static_cast<size_t>(nRoom / 2));
    int nBytes = nRoom;
    const uint8_t* pData = pPayload != nullptr ? pPayload->data() : nullptr;
    int nLen = pPayload != nullptr ? static_cast<int>(pPayload->size()) : 0;
    if (!dec.Decode(pData, nLen, out.data(), &nBytes)) return {};
    out.resize(static_cast<size_t>(nBytes / 2));
    return out;
}

} // namespace

TEST(CoderFactoryTest, MakesSilkOpusAndEaacPlusAndRefusesTheRest)
{
    for (int nType : {audiocodec::kCoderSilk, audiocodec::kCoderOpus, audiocodec::kCoderEaacPlus}) {
        audiocodec::IAudioEnc* pEnc = nullptr;
        audiocodec::IAudioDec* pDec = nullptr;
        ASSERT_TRUE(audiocodec::CreateEncoder(nType, &pEnc)) << nType;
        ASSERT_TRUE(audiocodec::CreateDecoder(nType, &pDec)) << nType;
        EXPECT_FALSE(pEnc->IsDtxOn());
        EXPECT_TRUE(pDec->CanConceal());
        // Created closed.
        uint8_t pcm[640] = {};
        uint8_t out[64];
        int nBytes = sizeof(out);
        EXPECT_FALSE(pEnc->Encode(pcm, sizeof(pcm), out, &nBytes));
        nBytes = sizeof(pcm);
        EXPECT_FALSE(pDec->Decode(out, 10, pcm, &nBytes));
        audiocodec::DestroyCoder(pEnc);
        audiocodec::DestroyCoder(pDec);
    }
    for (int nType : {audiocodec::kCoderAmrWb, audiocodec::kCoderAmrWbPlus, 1, 2, 7, -1}) {
        audiocodec::IAudioEnc* pEnc = nullptr;
        audiocodec::IAudioDec* pDec = nullptr;
        EXPECT_FALSE(audiocodec::CreateEncoder(nType, &pEnc)) << nType;
        EXPECT_FALSE(audiocodec::CreateDecoder(nType, &pDec)) << nType;
        EXPECT_EQ(pEnc, nullptr);
        EXPECT_EQ(pDec, nullptr);
    }
    EXPECT_FALSE(audiocodec::CreateEncoder(audiocodec::kCoderOpus, nullptr));
    EXPECT_FALSE(audiocodec::CreateDecoder(audiocodec::kCoderOpus, nullptr));
}

TEST(OpusCoderTest, OpensOnce16BitOnly)
{
    audiocodec::IAudioEnc* pRaw = nullptr;
    ASSERT_TRUE(audiocodec::CreateEncoder(audiocodec::kCoderOpus, &pRaw));
    AudioEncPtr pEnc(pRaw);
    EXPECT_FALSE(pEnc->Open(16000, 18000, 1, 8));
    ASSERT_TRUE(pEnc->Open(16000, 18000, 1, 16));
    EXPECT_EQ(pEnc->GetBytesPerCall(), 640);
    EXPECT_TRUE(pEnc->Open(48000, 40000, 2, 16)) << "an open coder stays as it is";
    EXPECT_EQ(pEnc->GetBytesPerCall(), 640);
    pEnc->Close();
    EXPECT_TRUE(Encode(*pEnc, std::vector<uint8_t>(640)).empty()) << "closed";

    AudioDecPtr pDec = audiocodec::OpenDecoder(audiocodec::kCoderOpus, 48000, 40000, 2);
    ASSERT_NE(pDec, nullptr);
    EXPECT_EQ(pDec->GetBytesPerCall(), 3840);
}

// At 8000 Hz the coder runs in restricted low delay (2.5 ms of look-ahead, every frame CELT-only); above it the
// general audio application adds 4 ms of delay compensation.
TEST(OpusCoderTest, ApplicationFollowsTheRate)
{
    for (int nRate : {8000, 16000}) {
        AudioEncPtr pEnc = audiocodec::OpenEncoder(audiocodec::kCoderOpus, nRate, 24000, 1);
        AudioDecPtr pDec = audiocodec::OpenDecoder(audiocodec::kCoderOpus, nRate, 24000, 1);
        ASSERT_NE(pEnc, nullptr);
        ASSERT_NE(pDec, nullptr);
        Pcm speech = codectest::Speech(nRate);
        Pcm decoded;
        int nCelt = 0;
        int nFrames = codectest::FrameCount(speech, nRate, 1);
        for (int i = 0; i < nFrames; ++i) {
            auto packet = Encode(*pEnc, codectest::FrameBytes(speech, nRate, 1, i));
            ASSERT_FALSE(packet.empty());
            if ((packet[0] >> 3) >= 16) ++nCelt;
            Pcm frame = Decode(*pDec, &packet);
            decoded.insert(decoded.end(), frame.begin(), frame.end());
        }
        int nDelay = codectest::BestDelay(speech, decoded, nRate / 50);
        if (nRate == 8000) {
            EXPECT_EQ(nCelt, nFrames);
            EXPECT_NEAR(nDelay, nRate * 25 / 10000, 3);
        } else {
            EXPECT_NEAR(nDelay, nRate * 65 / 10000, 3);
        }
    }
}

TEST(OpusCoderTest, OneBytePacketIsNothingToSend)
{
    AudioEncPtr pEnc = audiocodec::OpenEncoder(audiocodec::kCoderOpus, 16000, 18000, 1);
    ASSERT_NE(pEnc, nullptr);
    Pcm speech = codectest::Speech(16000);
    std::vector<uint8_t> out(1, 0xAA);
    int nBytes = 1; // room for the packet header alone
    auto frame = codectest::FrameBytes(speech, 16000, 1, 50);
    ASSERT_TRUE(pEnc->Encode(frame.data(), static_cast<int>(frame.size()), out.data(), &nBytes));
    EXPECT_EQ(nBytes, 0);
}

// Before any packet a lost frame cannot be concealed; after one, concealment gives exactly one 20 ms frame, not as
// much as the buffer holds.
TEST(OpusCoderTest, ConcealsOneFrameAfterTheFirstPacket)
{
    for (int nChannels : {1, 2}) {
        AudioEncPtr pEnc = audiocodec::OpenEncoder(audiocodec::kCoderOpus, 16000, 24000, nChannels);
        AudioDecPtr pDec = audiocodec::OpenDecoder(audiocodec::kCoderOpus, 16000, 24000, nChannels);
        ASSERT_NE(pEnc, nullptr);
        ASSERT_NE(pDec, nullptr);
        EXPECT_TRUE(Decode(*pDec, nullptr).empty());

        Pcm speech = codectest::Speech(16000);
        if (nChannels == 2) speech = codectest::MakeStereo(speech, codectest::StereoKind::kPanned);
        for (int i = 40; i < 45; ++i) {
            auto packet = Encode(*pEnc, codectest::FrameBytes(speech, 16000, nChannels, i));
            EXPECT_EQ(Decode(*pDec, &packet).size(), static_cast<size_t>(320 * nChannels));
        }
        Pcm concealed = Decode(*pDec, nullptr, 3840);
        EXPECT_EQ(concealed.size(), static_cast<size_t>(320 * nChannels));
        EXPECT_GT(codectest::Energy(concealed), 1000.0);
    }
}

TEST(OpusCoderTest, DecodeRefusesNullOutputs)
{
    AudioDecPtr pDec = audiocodec::OpenDecoder(audiocodec::kCoderOpus, 16000, 18000, 1);
    ASSERT_NE(pDec, nullptr);
    uint8_t packet[3] = {0x08, 0x01, 0x02};
    int nBytes = 640;
    EXPECT_FALSE(pDec->Decode(packet, 3, nullptr, &nBytes));
    int16_t pcm[320];
    EXPECT_FALSE(pDec->Decode(packet, 3, pcm, nullptr));
}

namespace {

struct SilkStream {
    int nRate;
    int nBitRate;
    std::vector<std::vector<uint8_t>> packets;
};

SilkStream EncodeSilk(int nRate, int nBitRate)
{
    AudioEncPtr pEnc = audiocodec::OpenEncoder(audiocodec::kCoderSilk, nRate, nBitRate, 1);
    EXPECT_NE(pEnc, nullptr);
    SilkStream stream{nRate, nBitRate, {}};
    Pcm speech = codectest::Speech(nRate);
    for (int i = 0; i < codectest::FrameCount(speech, nRate, 1); ++i) {
        stream.packets.push_back(Encode(*pEnc, codectest::FrameBytes(speech, nRate, 1, i), 420));
        EXPECT_FALSE(stream.packets.back().empty());
    }
    return stream;
}

// Straight decoding of packets 0..nLost-1 with the SILK calls, then packet nLost rebuilt from the redundancy in
// packet nLost+1 (or concealed when there is none, or without bRecover): what the adapter must give for the lost
// packet.
Pcm ExpectedForLost(const SilkStream& stream, size_t nLost, bool bRecover = true)
{
    codectest::SilkDecoder dec(stream.nRate);
    for (size_t i = 0; i < nLost; ++i) dec.Decode(0, stream.packets[i]);
    const std::vector<uint8_t> record = codectest::SearchLbrr(stream.packets[nLost + 1], 1);
    return !record.empty() && bRecover ? dec.Decode(0, record) : dec.Decode(1, {});
}

// Every packet decoded in turn with the SILK calls, one frame each.
std::vector<Pcm> DecodeAll(const SilkStream& stream)
{
    codectest::SilkDecoder dec(stream.nRate);
    std::vector<Pcm> frames;
    for (const auto& packet : stream.packets) frames.push_back(dec.Decode(0, packet));
    return frames;
}

// The adapter's frame for packet nLost when that packet never arrives: it leaves the delay line two packets later.
Pcm AdapterFrameForLost(const SilkStream& stream, size_t nLost)
{
    AudioDecPtr pDec = audiocodec::OpenDecoder(audiocodec::kCoderSilk, stream.nRate, stream.nBitRate, 1);
    EXPECT_NE(pDec, nullptr);
    Pcm frame;
    for (size_t i = 0; pDec != nullptr && i <= nLost + 2; ++i)
        frame = Decode(*pDec, i == nLost ? nullptr : &stream.packets[i]);
    return frame;
}

} // namespace

// In-band redundancy with the adapter's settings (in-band FEC, 4 % expected loss), at the bit rate of every SILK
// row of the encoder table and at the lowest rates of the README from which libopus codes it. Where the packets
// carry it, a lost packet leaves the delay line rebuilt from the next one and follows the lost original more
// closely than concealment does; at the rows' rates libopus codes none, and the adapter conceals.
TEST(SilkCoderTest, RedundancyAtTheRowsRatesAndWhereLibopusCodesIt)
{
    struct Case {
        int nRate;
        int nBitRate;
        bool bRedundancy;
    };
    std::vector<Case> cases;
    for (const EncTableEntry& row : EncTable)
        if (row.codecId == 0x1007) cases.push_back({row.sampleRate, row.defaultBitRate, false});
    ASSERT_EQ(cases.size(), 2u);
    cases.push_back({8000, 18000, true});
    cases.push_back({16000, 23500, true});

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nRate << " Hz, " << c.nBitRate << " bit/s");
        const SilkStream stream = EncodeSilk(c.nRate, c.nBitRate);
        int nWith = 0;
        for (const auto& packet : stream.packets) nWith += codectest::SearchLbrr(packet, 1).empty() ? 0 : 1;
        if (c.bRedundancy) {
            EXPECT_GE(nWith * 10, static_cast<int>(stream.packets.size()) * 7) << "in every packet with speech";
        } else {
            EXPECT_EQ(nWith, 0);
        }

        // The frames as decoded with nothing lost: what a lost packet should sound like.
        const std::vector<Pcm> originals = DecodeAll(stream);
        int nSpeech = 0;
        int nBetter = 0;
        for (size_t nLost = 30; nLost + 2 < stream.packets.size(); nLost += 5) {
            const Pcm lost = AdapterFrameForLost(stream, nLost);
            const Pcm concealed = ExpectedForLost(stream, nLost, false);
            ASSERT_EQ(lost.size(), static_cast<size_t>(c.nRate / 50));
            if (!c.bRedundancy) {
                EXPECT_EQ(lost, concealed) << "packet " << nLost;
                continue;
            }
            if (codectest::Energy(originals[nLost]) < 1e4) continue; // a pause: nothing to compare
            ++nSpeech;
            if (codectest::ErrorEnergy(lost, originals[nLost]) < codectest::ErrorEnergy(concealed, originals[nLost]))
                ++nBetter;
        }
        if (c.bRedundancy) {
            EXPECT_GE(nSpeech, 15);
            EXPECT_GE(nBetter * 10, nSpeech * 7) << nBetter << " of " << nSpeech << " rebuilt closer than concealed";
        }
    }
}

TEST(SilkCoderTest, FirstTwoPacketsFillTheDelayLine)
{
    for (int nRate : {8000, 16000}) {
        SilkStream stream = EncodeSilk(nRate, nRate == 8000 ? 12000 : 18000);
        AudioDecPtr pDec = audiocodec::OpenDecoder(audiocodec::kCoderSilk, nRate, stream.nBitRate, 1);
        ASSERT_NE(pDec, nullptr);
        Pcm decoded;
        for (size_t i = 0; i < stream.packets.size(); ++i) {
            Pcm frame = Decode(*pDec, &stream.packets[i], 3840);
            ASSERT_EQ(frame.size(), i < 2 ? 0u : static_cast<size_t>(nRate / 50)) << "packet " << i;
            decoded.insert(decoded.end(), frame.begin(), frame.end());
        }
        // The frames that come out are the packets from the first on, 40 ms late.
        EXPECT_GT(codectest::BestCorrelation(codectest::Speech(nRate), decoded, nRate / 100), 0.8) << nRate;
    }
}

// A lost packet is decoded from the next packet's redundancy where the encoder wrote it (24000 bit/s), and
// concealed where it did not (12000 bit/s, where libopus writes none).
TEST(SilkCoderTest, LostPacketFromRedundancyElseConcealed)
{
    for (int nBitRate : {24000, 12000}) {
        SilkStream stream = EncodeSilk(16000, nBitRate);
        const size_t nLost = 60;
        AudioDecPtr pDec = audiocodec::OpenDecoder(audiocodec::kCoderSilk, 16000, nBitRate, 1);
        Pcm lostFrame;
        for (size_t i = 0; i <= nLost + 2; ++i) {
            Pcm frame = Decode(*pDec, i == nLost ? nullptr : &stream.packets[i]);
            if (i == nLost + 2) lostFrame = frame;
        }
        Pcm expected = ExpectedForLost(stream, nLost);
        EXPECT_EQ(lostFrame, expected) << nBitRate;
        EXPECT_GT(codectest::Energy(lostFrame), 1000.0);
    }
}

TEST(SilkCoderTest, OversizePacketIsLostAndShortOutputTakesNothing)
{
    SilkStream stream = EncodeSilk(8000, 12000);
    AudioDecPtr pDec = audiocodec::OpenDecoder(audiocodec::kCoderSilk, 8000, 12000, 1);
    EXPECT_TRUE(Decode(*pDec, &stream.packets[0], 318).empty()) << "room for less than a frame: refused";
    std::vector<uint8_t> oversize(1025, 0x55);
    EXPECT_TRUE(Decode(*pDec, &oversize).empty()) << "still the first packet of the delay line";
    EXPECT_TRUE(Decode(*pDec, &stream.packets[1]).empty());
    Pcm frame = Decode(*pDec, &stream.packets[2]);
    ASSERT_EQ(frame.size(), 160u) << "the oversize packet was taken as lost";
}

TEST(SilkCoderDeathTest, MonoOnly)
{
    EXPECT_DEATH(
        {
            audiocodec::IAudioEnc* pEnc = nullptr;
            audiocodec::CreateEncoder(audiocodec::kCoderSilk, &pEnc);
            pEnc->Open(16000, 18000, 2, 16);
        },
        "mono");
    EXPECT_DEATH(
        {
            audiocodec::IAudioDec* pDec = nullptr;
            audiocodec::CreateDecoder(audiocodec::kCoderSilk, &pDec);
            pDec->Open(16000, 18000, 1, 8);
        },
        "mono");
}
