// The enhanced aacPlus layer over FFmpeg: the decoder's configuration bytes, what the encoder refuses, its delay,
// and that the decoder turns the encoder's core into 2048 stereo pairs at the output rate.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/aacplus/aac_rates.h"
#include "platform/aacplus/aacplus_dec.h"
#include "platform/aacplus/aacplus_enc.h"

namespace {

// A block of a 440 Hz tone on both channels.
std::vector<int16_t> ToneBlock(int nRate, int nBlock)
{
    std::vector<int16_t> pairs(2 * kAacPlusBlockPairs);
    for (int i = 0; i < kAacPlusBlockPairs; ++i) {
        // Time runs on from block to block, so the tone has no phase jump at a boundary: block 1
        // at 48000 Hz starts at pair 2048, about 42.7 ms in.
        double t = static_cast<double>(nBlock * kAacPlusBlockPairs + i) / nRate;
        // A peak of 8000 stays well inside the 16-bit range, so the cast cannot overflow.
        auto s = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * 440 * t));
        pairs[2 * i] = s;
        pairs[2 * i + 1] = s;
    }
    return pairs;
}

} // namespace

// Rates here are output rates, twice the core's: 48000 stands for a core of 24000. A rate passes
// only if it halves evenly to a core rate that has an index.
TEST(AacPlusLayerTest, ConfigSignalsParametricStereoOverTheCore)
{
    struct Case {
        int nRate;
        bool bOk;
        uint8_t config[kAacPlusConfigBytes];
    } cases[] = {
        {48000, true, {0xEB, 0x09, 0x88, 0x00}},
        {44100, true, {0xEB, 0x8A, 0x08, 0x00}},
        {32000, true, {0xEC, 0x0A, 0x88, 0x00}},
        {16000, true, {0xED, 0x8C, 0x08, 0x00}},
        {40000, false, {}}, // a core of 20000 Hz has no index
        {36000, false, {}},
        {11025, false, {}}, // no even half
        {0, false, {}},
    };
    for (const Case& c : cases) {
        uint8_t config[kAacPlusConfigBytes] = {};
        EXPECT_EQ(MakeAacPlusConfig(c.nRate, config), c.bOk) << c.nRate;
        // A refused rate has no expected bytes, so neither the comparison nor the decoder's
        // opening applies to it.
        if (!c.bOk) continue;
        for (int i = 0; i < kAacPlusConfigBytes; ++i) EXPECT_EQ(config[i], c.config[i]) << c.nRate << " " << i;
        CAacPlusDecoder dec;
        EXPECT_TRUE(dec.Open(c.nRate)) << c.nRate;
    }
}

// FFmpeg's level is process-wide: the layer lowers it to fatal messages once it opens anything, so that malformed
// remote frames print nothing.
TEST(AacPlusLayerTest, OpeningQuietsFfmpegAndGarbageIsRefused)
{
    CAacPlusDecoder dec;
    // Opening has to come first, since it is what lowers the log level checked next.
    ASSERT_TRUE(dec.Open(48000));
    EXPECT_EQ(av_log_get_level(), AV_LOG_FATAL);
    AacPlusPcm pcm{};
    const uint8_t garbage[] = {0x21, 0x1b, 0x94, 0xff, 0x00, 0x13, 0x77, 0x42, 0x99, 0xaa};
    EXPECT_FALSE(dec.DecodeFrame(garbage, sizeof(garbage), &pcm));
    // Null data with a length and real data without one are tried apart, so each check must hold
    // by itself.
    EXPECT_FALSE(dec.DecodeFrame(nullptr, 10, &pcm));
    EXPECT_FALSE(dec.DecodeFrame(garbage, 0, &pcm));
    CAacPlusDecoder closed;
    EXPECT_FALSE(closed.DecodeFrame(garbage, sizeof(garbage), &pcm));
}

// The encoder takes the core rate where the decoder takes the output rate; 20000 fails here just
// as 40000 does for the configuration.
TEST(AacPlusLayerTest, EncoderOpensOnlyAtStandardCoreRates)
{
    struct Case {
        int nCoreRate;
        int nBitRate;
        bool bOk;
    } cases[] = {
        {24000, 32000, true}, {22050, 24000, true}, {16000, 18000, true},
        {20000, 32000, false}, {0, 32000, false},   {24000, 0, false},
    };
    for (const Case& c : cases) {
        CAacPlusEncoder enc;
        EXPECT_EQ(enc.Open(c.nCoreRate, c.nBitRate), c.bOk) << c.nCoreRate << " " << c.nBitRate;
        // A refused Open must also leave the encoder reporting itself closed.
        EXPECT_EQ(enc.IsOpen(), c.bOk);
    }
}

TEST(AacPlusLayerTest, EncoderDelayThenOnePayloadPerBlockThatDecodesToStereoBlocks)
{
    for (int nRate : {32000, 44100, 48000}) {
        CAacPlusEncoder enc;
        // Half the output rate, 22050 for 44100, while the tone blocks are still made at the full
        // rate.
        ASSERT_TRUE(enc.Open(nRate / 2, 32000));
        // One encoder and one decoder serve all twelve blocks of a rate, because both carry state
        // from frame to frame.
        CAacPlusDecoder dec;
        ASSERT_TRUE(dec.Open(nRate));
        std::vector<uint8_t> payload(kAacPlusMaxPayload);
        for (int nBlock = 0; nBlock < 12; ++nBlock) {
            std::vector<int16_t> pairs = ToneBlock(nRate, nBlock);
            // Starting at -1 shows that EncodeBlock itself writes the 0 expected during the delay.
            int nBytes = -1;
            ASSERT_TRUE(enc.EncodeBlock(pairs.data(), payload.data(), kAacPlusMaxPayload, &nBytes));
            if (nBlock < kAacPlusEncoderDelayBlocks) {
                EXPECT_EQ(nBytes, 0) << nRate << " block " << nBlock;
                // An empty payload is a success for the encoder but would be refused by the
                // decoder, so it is not passed on.
                continue;
            }
            ASSERT_GT(nBytes, 0) << nRate << " block " << nBlock;
            AacPlusPcm pcm{};
            // Even the first payload must give a full block: the decoder may add no empty frames
            // of its own.
            ASSERT_TRUE(dec.DecodeFrame(payload.data(), nBytes, &pcm)) << nRate << " block " << nBlock;
            EXPECT_EQ(pcm.nChannels, 2);
            EXPECT_EQ(pcm.nSamples, kAacPlusBlockPairs);
        }
    }
}
