// Every wrapper pair at its row's format: real, decodable audio of the row's frame sizes, and concealment of lost
// frames.
#include <gtest/gtest.h>

#include <memory>

#include "tests/audiocodec/codec_cases.h"
#include "tests/audiocodec/wrapper_driver.h"

namespace {

using namespace codectest;

class WrapperRoundTripTest : public testing::TestWithParam<CodecCase> {};

// One encoder and one decoder run through the whole signal, because their state carries over from
// frame to frame. Sizes are asserted per frame, and the sound is judged once at the end.
TEST_P(WrapperRoundTripTest, DecodedSpeechFollowsTheInput)
{
    const CodecCase& c = GetParam();
    std::unique_ptr<CEncBase> pEnc(c.makeEncoder());
    std::unique_ptr<CDecBase> pDec(c.makeDecoder());
    ASSERT_NE(pEnc, nullptr);
    ASSERT_NE(pDec, nullptr);

    Pcm input = CaseInput(c);
    Pcm decoded;
    const int nFrameBytes = PcmFrameBytes(c);
    const int nFrames = FrameCount(input, c.nSampleRate, c.nChannels);
    for (int i = 0; i < nFrames; ++i) {
        auto encoded = EncodeOne(*pEnc, FrameBytes(input, c.nSampleRate, c.nChannels, i));
        ASSERT_GT(encoded.size(), 0u) << "frame " << i;
        ASSERT_LE(static_cast<int>(encoded.size()), c.nMaxFrameBytes) << "frame " << i;
        auto pcm = DecodeOne(*pDec, encoded);
        ASSERT_EQ(static_cast<int>(pcm.size()), nFrameBytes) << "frame " << i;
        Pcm samples = ToSamples(pcm);
        // Frames from the delay line must be pure silence and are left out of the comparison. With
        // a delay of 1 and 100 input frames, decoded holds 99 frames.
        if (i < c.nDelayFrames) {
            EXPECT_EQ(Energy(samples), 0.0) << "the delay line gives silence first";
            continue;
        }
        decoded.insert(decoded.end(), samples.begin(), samples.end());
    }
    // Channels are compared one by one, so that a good one cannot hide a bad one.
    for (int nChannel = 0; nChannel < c.nChannels; ++nChannel) {
        double f = BestCorrelation(Channel(input, c.nChannels, nChannel), Channel(decoded, c.nChannels, nChannel),
                                   FrameSamples(c.nSampleRate));
        EXPECT_GE(f, c.fMinCorrelation) << "channel " << nChannel;
    }
}

// The row's name becomes part of the test name, so it must be unique and made of characters that
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Rows, WrapperRoundTripTest, testing::ValuesIn(AllCodecCases()),
                         [](const testing::TestParamInfo<CodecCase>& info) { return info.param.name; });

} // namespace

namespace {

// Rows with a delay are left out, because their output at the moment of a loss does not belong to
// the lost frame.
std::vector<CodecCase> ConcealingCases()
{
    std::vector<CodecCase> cases;
    for (const CodecCase& c : AllCodecCases())
        if (c.bConceals && c.nDelayFrames == 0) cases.push_back(c);
    return cases;
}

class WrapperConcealmentTest : public testing::TestWithParam<CodecCase> {};

// A lost frame (the jitter buffer's DBF_LOST, no memory) before any frame was decoded gives a full frame of
// silence; after speech, a full frame of concealment.
TEST_P(WrapperConcealmentTest, LostFrameGivesAFullFrame)
{
    const CodecCase& c = GetParam();
    std::unique_ptr<CEncBase> pEnc(c.makeEncoder());
    std::unique_ptr<CDecBase> pDec(c.makeDecoder());
    ASSERT_NE(pDec, nullptr);
    // The same buffer serves for both losses, before and after speech.
    BufPtr pLost = MakeBuf({}, DBF_LOST, false);
    const size_t nFrameBytes = static_cast<size_t>(PcmFrameBytes(c));

    auto first = DecodeOne(*pDec, pLost.get());
    ASSERT_EQ(first.size(), nFrameBytes);
    EXPECT_EQ(Energy(ToSamples(first)), 0.0);

    // Speech up to the loudest frame, which is lost.
    Pcm input = CaseInput(c);
    // The search starts at 25 so that 25 frames of history exist before the loss: a loudest frame
    // of 25 feeds frames 0 to 24, and one of 60 feeds 35 to 59.
    int nLoudest = 25;
    for (int i = 25; i < FrameCount(input, c.nSampleRate, c.nChannels); ++i)
        if (Energy(ToSamples(FrameBytes(input, c.nSampleRate, c.nChannels, i))) >
            Energy(ToSamples(FrameBytes(input, c.nSampleRate, c.nChannels, nLoudest))))
            nLoudest = i;
    for (int i = nLoudest - 25; i < nLoudest; ++i)
        DecodeOne(*pDec, EncodeOne(*pEnc, FrameBytes(input, c.nSampleRate, c.nChannels, i)));
    // The loudest frame itself is not fed, so the decoder has to make this sound from its history;
    // the energy limit rules out plain silence.
    auto concealed = DecodeOne(*pDec, pLost.get());
    ASSERT_EQ(concealed.size(), nFrameBytes);
    EXPECT_GT(Energy(ToSamples(concealed)), 1e4);
}

INSTANTIATE_TEST_SUITE_P(Rows, WrapperConcealmentTest, testing::ValuesIn(ConcealingCases()),
                         [](const testing::TestParamInfo<CodecCase>& info) { return info.param.name; });

} // namespace
