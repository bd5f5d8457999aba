// Speech through both codec nodes with the real tables, one row per codec family: the encoder node's output,
// fed to the decoder node as the jitter buffer would, decodes to speech that follows the input as closely as
// the bare wrappers' round trip requires.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "audiocodec/nodes/auto_dec.h"
#include "audiocodec/nodes/auto_enc.h"
#include "tests/audiocodec/codec_cases.h"
#include "tests/audiocodec/node_test_util.h"

namespace {

using namespace codectest;
using nodetest::Bytes;
using testkit::CFakeNode;
using testkit::FakeType;

// The result follows the order of AllCodecCases, not of the row list: rows 13, 15, 0, 2, 34, 33. A
// listed row with no case there would drop out silently.
std::vector<CodecCase> FamilyCases()
{
    std::vector<CodecCase> cases;
    for (const CodecCase& c : AllCodecCases())
        for (int nRow : {0, 2, 13, 15, 34, 33})
            if (c.nRow == nRow) cases.push_back(c);
    return cases;
}

// The encoder node's outputs for the input, pushed frame by frame from a fake source.
std::vector<testkit::FakeBufInfo> EncodeThroughNode(const CodecCase& c, const Pcm& input)
{
    CTopo topo;
    CFakeNode src{"Src", 0, 1, PARSER_FLAG_SOURCE | PARSER_FLAG_OWN_THREAD};
    CAutoEnc enc;
    CFakeNode sink{"Sink", 1, 0, PARSER_FLAG_RENDERER};
    src.out.types = {FakeType::Pcm(c.nSampleRate, c.nChannels)};
    // The codec is requested before the start so that the node starts on the wanted row. The
    // format alone does not decide it: rows 0 and 13 are both 48000 Hz stereo, and automatic
    // selection takes row 0.
    enc.SetCodec(EncTable[c.nRow].codecId, 0);
    nodetest::StartChain(topo, src, enc, sink);
    // Read while the graph runs, since stopping sets the row to -1.
    EXPECT_EQ(enc.GetCodecRow(), c.nRow);
    for (int i = 0; i < FrameCount(input, c.nSampleRate, c.nChannels); ++i)
        nodetest::PushFrame(src, FrameBytes(input, c.nSampleRate, c.nChannels, i), 0, 200000 * (i + 1));
    // Locals are destroyed in reverse order, the nodes before topo, so the graph is shut down here
    // while they still exist.
    topo.Uninit();
    return sink.Received();
}

// The decoder node's PCM for the encoded frames, pulled frame by frame by a fake renderer.
Pcm DecodeThroughNode(const CodecCase& c, const std::vector<testkit::FakeBufInfo>& encoded)
{
    const DecTableEntry& row = DecTable[c.nRow];
    // This queue is shared by reference: the jitter node's callback below takes frames off its
    // front, and the pull loop runs until it is empty.
    std::deque<testkit::FakeBufInfo> frames(encoded.begin(), encoded.end());
    CTopo topo;
    CFakeNode jitter{"Jitter", 0, 1, PARSER_FLAG_SOURCE};
    CAutoDec dec;
    CFakeNode renderer{"Render", 1, 0, PARSER_FLAG_RENDERER};
    nodetest::UsePullLinks(jitter, renderer);
    jitter.out.types = {FakeType{STRM_MAJOR_AUDIO, row.codecId, row.sampleRate, row.channels, 16, row.duration}};
    jitter.bAnswerEvents = true;
    jitter.fnProcessOutput = [&](int32_t, CDatBuf* pBuf) {
        if (frames.empty()) return RES_NO_MORE_ITEMS;
        const testkit::FakeBufInfo& frame = frames.front();
        // A frame that came without a subtype gets the row's codec, so every frame reaches the
        // decoder node with a full type.
        const int32_t nCodec = frame.nSubType != 0 ? frame.nSubType : row.codecId;
        nodetest::FillFrame(pBuf, frame.data, frame.nFlags, frame.nSeq,
                            nodetest::AudioType(nCodec, row.sampleRate, row.channels).Get());
        // Popped last, because frame refers to the queue's front and would dangle afterwards.
        frames.pop_front();
        return RES_OK;
    };
    nodetest::StartChain(topo, jitter, dec, renderer);
    EXPECT_EQ(dec.GetDecSel(), c.nRow);

    Pcm decoded;
    const size_t nFrameBytes = static_cast<size_t>(PcmFrameBytes(c));
    // The queue is checked before each pull, so the output of the pull that takes the last frame
    // is still kept.
    for (int i = 0; !frames.empty(); ++i) {
        nodetest::Pulled frame = nodetest::PullFrame(renderer);
        EXPECT_EQ(frame.nResult, 0);
        EXPECT_EQ(frame.data.size(), nFrameBytes) << "frame " << i;
        EXPECT_EQ(frame.nRate, c.nSampleRate);
        // Held-back frames are checked for size and rate but not kept. With a delay of 2, pulls 0
        // and 1 are skipped and decoded starts with pull 2.
        if (i < c.nDelayFrames) continue;
        Pcm samples = nodetest::ToSamples(frame.data);
        decoded.insert(decoded.end(), samples.begin(), samples.end());
    }
    topo.Uninit();
    return decoded;
}

class CodecNodeRoundTrip : public testing::TestWithParam<CodecCase> {};

TEST_P(CodecNodeRoundTrip, DecodedSpeechFollowsTheInput)
{
    const CodecCase& c = GetParam();
    Pcm input = CaseInput(c);
    std::vector<testkit::FakeBufInfo> encoded = EncodeThroughNode(c, input);
    // Has to be an ASSERT: on a count mismatch the test ends before encoded[0] is read from a
    // possibly empty vector.
    ASSERT_EQ(static_cast<int>(encoded.size()), FrameCount(input, c.nSampleRate, c.nChannels));
    EXPECT_EQ(encoded[0].nFlags, DBF_TSO | DBF_ST);
    EXPECT_EQ(encoded[0].nSubType, EncTable[c.nRow].codecId);
    for (const testkit::FakeBufInfo& frame : encoded) ASSERT_LE(frame.nLength, c.nMaxFrameBytes);

    Pcm decoded = DecodeThroughNode(c, encoded);
    // Each channel must reach the floor by itself, so a good one cannot hide a bad one.
    for (int nChannel = 0; nChannel < c.nChannels; ++nChannel) {
        double f = BestCorrelation(Channel(input, c.nChannels, nChannel), Channel(decoded, c.nChannels, nChannel),
                                   FrameSamples(c.nSampleRate));
        EXPECT_GE(f, c.fMinCorrelation) << "channel " << nChannel;
    }
}

// GoogleTest needs unique names of letters, digits and underscores here, which limits what a case
// may be called.
INSTANTIATE_TEST_SUITE_P(Families, CodecNodeRoundTrip, testing::ValuesIn(FamilyCases()),
                         [](const testing::TestParamInfo<CodecCase>& info) { return info.param.name; });

} // namespace
