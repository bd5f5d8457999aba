// The SILK coder calls over libopus: packets must come out SILK-only (the mode is pinned with a libopus request
// that is not in its public header), one per 20 ms, and the redundancy of the next packet must rebuild a lost one.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/silk/silk_sdk.h"
#include "tests/audiocodec/silk_calls.h"

namespace {

using codectest::Pcm;
using codectest::SearchLbrr;
using codectest::SilkDecoder;

// Pairs an encoder state with the control block handed to every call; the state carries over from
// packet to packet, so one object codes one stream.
struct SilkEncoder {
    std::unique_ptr<unsigned char[]> pState;
    SilkEncControl control{};

    SilkEncoder(int nRate, int nBitRate, int nFec, int nLoss)
    {
        int32_t nSize = 0;
        EXPECT_EQ(SKP_Silk_SDK_Get_Encoder_Size(&nSize), SILK_SDK_OK);
        pState.reset(new unsigned char[static_cast<size_t>(nSize)]);
        // Initialisation is given the control block as well, so the settings below are written
        // after it.
        EXPECT_EQ(SKP_Silk_SDK_InitEncoder(pState.get(), &control), SILK_SDK_OK);
        control.nApiSampleRate = nRate;
        control.nMaxInternalSampleRate = nRate;
        // In samples, not bytes: 20 ms, which is 320 at 16000 Hz.
        control.nPacketSize = nRate / 50;
        control.nBitRate = nBitRate;
        control.nUseInBandFEC = nFec;
        control.nPacketLossPercentage = nLoss;
    }

    // Returns an empty packet when the call fails; pnResult, when given, tells why.
    std::vector<uint8_t> Encode(const int16_t* pSamples, int nSamples, int* pnResult = nullptr)
    {
        std::vector<uint8_t> packet(1024);
        // In: the room. Out: the bytes written, used below only when the call succeeded.
        int16_t nBytes = static_cast<int16_t>(packet.size());
        int nResult = SKP_Silk_SDK_Encode(pState.get(), &control, pSamples, nSamples, packet.data(), &nBytes);
        if (pnResult != nullptr) *pnResult = nResult;
        packet.resize(nResult == SILK_SDK_OK ? static_cast<size_t>(nBytes) : 0);
        return packet;
    }
};

// Codes whole 20 ms frames in order and leaves out a shorter tail: at 8000 Hz, 500 samples give
// packets from 0, 160 and 320, and the last 20 samples are not coded.
std::vector<std::vector<uint8_t>> EncodeAll(SilkEncoder& enc, const Pcm& speech, int nRate)
{
    std::vector<std::vector<uint8_t>> packets;
    int nFrame = nRate / 50;
    for (size_t i = 0; i + static_cast<size_t>(nFrame) <= speech.size(); i += static_cast<size_t>(nFrame))
        packets.push_back(enc.Encode(speech.data() + i, nFrame));
    return packets;
}

} // namespace

struct SilkModeCase {
    int nRate;
    int nBitRate;
};

class SilkOnlyModeTest : public testing::TestWithParam<SilkModeCase> {};

// Every packet is one 20 ms SILK-only mono frame within the rate's bandwidth, however high the bit rate (libopus
// would take hybrid or CELT coding at high rates without the pinned mode).
TEST_P(SilkOnlyModeTest, EveryPacketIsOneSilkOnlyFrame)
{
    const SilkModeCase c = GetParam();
    SilkEncoder enc(c.nRate, c.nBitRate, 1, 4);
    auto packets = EncodeAll(enc, codectest::Speech(c.nRate), c.nRate);
    // Keeps the loop below from passing on few or no packets; 100 packets are two seconds.
    ASSERT_GT(packets.size(), 100u);
    int nMaxConfig = c.nRate == 8000 ? 1 : 9; // 20 ms narrowband is config 1, wideband 9
    for (const auto& packet : packets) {
        ASSERT_GE(packet.size(), 2u);
        // The first byte is the Opus TOC: five bits of configuration, a stereo bit and two bits of
        // frame count code. 0x48 gives configuration 9 with the low three bits 0, so mono and one
        // frame.
        int nConfig = packet[0] >> 3;
        EXPECT_TRUE(nConfig == 1 || nConfig == 5 || nConfig == 9) << "config " << nConfig;
        // Configurations 1, 5 and 9 are the 20 ms SILK-only ones for narrowband, mediumband and
        // wideband. At 8000 Hz this bound leaves just 1; at 16000 Hz all three pass.
        EXPECT_LE(nConfig, nMaxConfig);
        EXPECT_EQ(packet[0] & 0x7, 0) << "mono, one frame";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, SilkOnlyModeTest,
                         testing::Values(SilkModeCase{8000, 6000}, SilkModeCase{8000, 12000},
                                         SilkModeCase{8000, 40000}, SilkModeCase{16000, 18000},
                                         SilkModeCase{16000, 40000}, SilkModeCase{16000, 80000}));

TEST(SilkSdkTest, EncodeRefusesWhatIsNotOnePacket)
{
    Pcm speech = codectest::Speech(16000);
    SilkEncoder enc(16000, 18000, 0, 0);
    struct Case {
        const char* pName;
        int nSamples;
        int16_t nRoom;
        int32_t nApiRate;
        int nExpected;
    } cases[] = {
        {"one packet", 320, 1024, 16000, SILK_SDK_OK},
        {"10 ms", 160, 1024, 16000, SILK_SDK_ERR_SAMPLES},
        {"40 ms", 640, 1024, 16000, SILK_SDK_ERR_SAMPLES},
        {"no room", 320, 0, 16000, SILK_SDK_ERR_ARGUMENT},
        {"too little room", 320, 2, 16000, SILK_SDK_ERR_PAYLOAD},
        {"48 kHz", 960, 1024, 48000, SILK_SDK_ERR_SAMPLE_RATE},
    };
    for (const Case& c : cases) {
        // A copy for each row, so a changed rate does not reach the next row or the state check at
        // the end.
        SilkEncControl control = enc.control;
        control.nApiSampleRate = c.nApiRate;
        // Follows the rate, so the 48 kHz row's 960 samples are exactly one packet and the rate
        // alone is left to refuse.
        control.nPacketSize = c.nApiRate / 50;
        std::vector<uint8_t> out(1024);
        int16_t nBytes = c.nRoom;
        // Room 0 is refused as an argument, while room 2 gets as far as a payload that does not
        // fit, hence the two different errors.
        EXPECT_EQ(SKP_Silk_SDK_Encode(enc.pState.get(), &control, speech.data() + 16000, c.nSamples, out.data(),
                                      &nBytes),
                  c.nExpected)
            << c.pName;
    }

    // A zeroed block that was never initialised; control, samples and room are those of a good
    // call, so the state is the one reason to refuse.
    std::vector<unsigned char> uninitialised(64 * 1024, 0);
    std::vector<uint8_t> out(1024);
    int16_t nBytes = 1024;
    EXPECT_EQ(SKP_Silk_SDK_Encode(uninitialised.data(), &enc.control, speech.data(), 320, out.data(), &nBytes),
              SILK_SDK_ERR_STATE);
}

TEST(SilkSdkTest, DecodesEachPacketToOneFrame)
{
    for (int nRate : {8000, 16000}) {
        Pcm speech = codectest::Speech(nRate);
        SilkEncoder enc(nRate, nRate == 8000 ? 12000 : 18000, 1, 4);
        SilkDecoder dec(nRate);
        Pcm decoded;
        for (const auto& packet : EncodeAll(enc, speech, nRate)) {
            Pcm frame = dec.Decode(0, packet);
            ASSERT_EQ(frame.size(), static_cast<size_t>(nRate / 50));
            // Zero means that one call drained the packet, so no second call is owed.
            EXPECT_EQ(dec.control.nMoreInternalDecoderFrames, 0);
            decoded.insert(decoded.end(), frame.begin(), frame.end());
        }
        // Coding is lossy, so the joined frames are correlated with the input instead of being
        // compared sample by sample.
        EXPECT_GT(codectest::BestCorrelation(speech, decoded, nRate / 50), 0.8) << nRate;
    }
}

// A packet written with FEC on carries its predecessor's redundancy: the search at offset 1 finds it, and decoding
// it rebuilds the lost packet far better than concealment does. Offset 2 has no counterpart in libopus.
TEST(SilkSdkTest, RedundancyOfTheNextPacketRebuildsALostOne)
{
    const int nRate = 16000;
    Pcm speech = codectest::Speech(nRate);
    // libopus writes redundancy only with FEC on and an expected loss above zero, so both are set
    // here.
    SilkEncoder enc(nRate, 32000, 1, 20);
    auto packets = EncodeAll(enc, speech, nRate);

    // Reference: everything received.
    SilkDecoder reference(nRate);
    std::vector<Pcm> frames;
    // One decoder takes the packets in order, so frames[i] belongs to packets[i]; the comparisons
    // below rely on that index.
    for (const auto& packet : packets) frames.push_back(reference.Decode(0, packet));

    int nRecovered = 0;
    int nBetter = 0;
    // Tries packets 40, 57, 74 and so on, each needing a successor to take the record from.
    for (size_t nLost = 40; nLost + 1 < packets.size(); nLost += 17) {
        std::vector<uint8_t> record = SearchLbrr(packets[nLost + 1], 1);
        EXPECT_TRUE(SearchLbrr(packets[nLost + 1], 2).empty());
        // A packet may carry no redundancy; that is no failure here, as the minimum count is
        // checked at the end.
        if (record.empty()) continue;
        ++nRecovered;

        // Two fresh decoders replay the same packets up to the loss, so their histories match and
        // only the last call differs.
        SilkDecoder viaLbrr(nRate);
        SilkDecoder viaPlc(nRate);
        for (size_t i = 0; i < nLost; ++i) {
            viaLbrr.Decode(0, packets[i]);
            viaPlc.Decode(0, packets[i]);
        }
        // The record is decoded like a received packet, with nLost 0; the other decoder gets no
        // data and must conceal.
        Pcm rebuilt = viaLbrr.Decode(0, record);
        Pcm concealed = viaPlc.Decode(1, {});
        ASSERT_EQ(rebuilt.size(), frames[nLost].size());
        ASSERT_EQ(concealed.size(), frames[nLost].size());
        // The loss is already in nRecovered by now, so a skipped pause counts as not better in the
        // final share.
        if (codectest::Energy(frames[nLost]) < 1e4) continue; // a pause: nothing to compare
        if (codectest::ErrorEnergy(rebuilt, frames[nLost]) < codectest::ErrorEnergy(concealed, frames[nLost])) ++nBetter;
    }
    EXPECT_GT(nRecovered, 5);
    // At least 70 percent in whole numbers: of 10 recovered, 7 better pass (70 >= 70) and 6 fail
    // (60).
    EXPECT_GE(nBetter * 10, nRecovered * 7) << nBetter << " of " << nRecovered;
}

// Bit rate and expected loss are those of the redundancy test, so the FEC switch makes the
// difference.
TEST(SilkSdkTest, NoRedundancyWithoutInBandFec)
{
    SilkEncoder enc(16000, 32000, 0, 20);
    SilkDecoder dec(16000);
    for (const auto& packet : EncodeAll(enc, codectest::Speech(16000), 16000)) {
        EXPECT_TRUE(SearchLbrr(packet, 1).empty());
        dec.Decode(0, packet);
        // Read after Decode, which is handed the control block; 0 means the packet announced no
        // redundancy.
        EXPECT_EQ(dec.control.nInBandFECOffset, 0);
    }
}

TEST(SilkSdkTest, SearchNeedsRoomForTheRecord)
{
    SilkEncoder enc(16000, 32000, 1, 20);
    auto packets = EncodeAll(enc, codectest::Speech(16000), 16000);
    // Ends up at the last packet with a record. It points into packets, which must stay unchanged
    // while it is used.
    const std::vector<uint8_t>* pWithLbrr = nullptr;
    for (const auto& packet : packets)
        if (!SearchLbrr(packet, 1).empty()) pWithLbrr = &packet;
    ASSERT_NE(pWithLbrr, nullptr);
    std::vector<uint8_t> record(pWithLbrr->size() + 2);
    // Offers one byte less than the block holds: for a 60-byte packet the block is 62 and the room
    // 61. Even room above the packet's own size is refused, reported as length 0.
    int16_t nBytes = static_cast<int16_t>(record.size() - 1);
    SKP_Silk_SDK_search_for_LBRR(pWithLbrr->data(), static_cast<int32_t>(pWithLbrr->size()), 1, record.data(),
                                 &nBytes);
    EXPECT_EQ(nBytes, 0);
}

TEST(SilkSdkTest, ConcealsWithoutData)
{
    // A fresh decoder has no past signal to extend, so concealment gives a full frame of zeros.
    SilkDecoder dec(8000);
    Pcm frame = dec.Decode(1, {});
    ASSERT_EQ(frame.size(), 160u);
    EXPECT_EQ(codectest::Energy(frame), 0.0) << "nothing decoded yet: silence";
    EXPECT_TRUE(dec.Decode(0, {}).empty()) << "a packet without bytes is refused";
}
