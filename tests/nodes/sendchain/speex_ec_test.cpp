// The echo stage: microphone blocks leave exactly as they came, reference blocks change nothing, and the
// types, buffer requests and reference queue follow the two inputs.
#include "nodes/sendchain/speex_ec.h"
#include "tests/nodes/common/node_chain.h"

namespace {

using namespace nodetest;
using testkit::FakeType;

// 20 ms of this type are 960 frames * 2 channels * 2 bytes = 3840 bytes, the figure that the
// buffer requests and the scratch size below come back to.
const FakeType kLink = FakeType::Pcm(48000, 2);

class SpeexECTest : public NodeChainTest {
protected:
    // This override replaces the base SetUp, so it has to call it. The node is made but not built
    // into a chain, because the tests differ in whether they want the reference input; those that
    // set types on a bare node use a local CSpeexEC instead.
    void SetUp() override
    {
        NodeChainTest::SetUp();
        m_pEc = Own<CSpeexEC>();
    }
    CSpeexEC* m_pEc = nullptr;
};

TEST_F(SpeexECTest, MicrophoneBlocksLeaveWithEveryAttribute)
{
    Build(m_pEc, &kLink, true);
    struct Case {
        const char* pszName;
        int32_t nFrames;
        uint32_t nFlags;
        bool bHasType;
    };
    // The lengths show that the stage does not depend on whole 20 ms frames: 333 frames (1332
    // bytes) and an empty end of stream leave as they came.
    const Case cases[] = {
        {"20 ms", 960, DBF_TSO | DBF_STAMP, true},
        {"new type", 960, DBF_TSO | DBF_STAMP | DBF_ST, true},
        {"odd length", 333, DBF_SILENT, true},
        {"end of stream, no type", 0, DBF_EOS, false},
    };
    int64_t nSeq = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ClearSeen();
        Block block;
        block.samples = Ramp(c.nFrames, 2, 7);
        block.nFlags = c.nFlags;
        block.bHasType = c.bHasType;
        // The attributes are derived from one counter but all differ (1001, 3003 and -1001 in the
        // first case), so a field copied into the wrong place shows up.
        block.nSeq = ++nSeq;
        block.nTimestamp = nSeq * 3;
        block.nStreamKey = -nSeq;
        block.nUserLo = 48000;
        block.nUserHi = 2;
        // The pushed buffer is kept to compare type pointers below: the very same type object must
        // leave, not an equal copy.
        CRefHolder<CDatBuf> pushed;
        EXPECT_EQ(Push(block, 0, &pushed), RES_OK);
        std::vector<SeenBlock> seen = Seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].samples, block.samples);
        EXPECT_EQ(seen[0].nLength, c.nFrames * 4);
        EXPECT_EQ(seen[0].nFlags, c.nFlags);
        EXPECT_EQ(seen[0].nSeq, block.nSeq);
        EXPECT_EQ(seen[0].nTimestamp, block.nTimestamp);
        EXPECT_EQ(seen[0].nStreamKey, block.nStreamKey);
        EXPECT_EQ(seen[0].nUserLo, 48000);
        EXPECT_EQ(seen[0].nUserHi, 2);
        CRefHolder<CParStrmType> type;
        pushed->GetStrmType(type.Put());
        EXPECT_EQ(seen[0].pType, type.Get());
    }
}

TEST_F(SpeexECTest, ReferenceBlocksChangeNothing)
{
    Build(m_pEc, &kLink, true);
    Block mic;
    mic.samples = Ramp(960, 2);
    Block ref;
    // Noise differs from the ramp of the microphone block, so any trace of the reference in the
    // output would break the sample comparison.
    ref.samples = Noise(1920, 5000);
    EXPECT_EQ(Push(mic), RES_OK);
    EXPECT_EQ(Feed(ref, CSpeexEC::kRefPin).nInput, RES_OK);
    EXPECT_EQ(Push(ref, CSpeexEC::kRefPin), RES_OK);
    // A reference block is accepted but not kept: the queue is empty again after two of them.
    EXPECT_EQ(m_pEc->GetRefQueueCount(), 0);
    EXPECT_EQ(Push(mic), RES_OK);
    std::vector<SeenBlock> seen = Seen();
    // Four blocks went in and two came out, since the reference pin produces no output of its own.
    ASSERT_EQ(seen.size(), 2u);
    for (const SeenBlock& s : seen) EXPECT_EQ(s.samples, mic.samples);
}

TEST_F(SpeexECTest, NothingHeldAsksForInput)
{
    Build(m_pEc, &kLink);
    CRefHolder<CDatBuf> out;
    ASSERT_EQ(m_pNode->GetOutputBuffer(0, out.Put()), RES_OK);
    EXPECT_EQ(m_pEc->ProcessOutput(0, out.Get()), RES_NEED_INPUT);
    // A null block and an unknown pin are both answered with RES_OK, so the result does not tell
    // whether anything was taken; the ProcessOutput call after each shows that nothing was.
    EXPECT_EQ(m_pEc->ProcessInput(CSpeexEC::kMicPin, nullptr), RES_OK);
    EXPECT_EQ(m_pEc->ProcessOutput(0, out.Get()), RES_NEED_INPUT);
    EXPECT_EQ(m_pEc->ProcessInput(5, out.Get()), RES_OK);
    EXPECT_EQ(m_pEc->ProcessOutput(0, out.Get()), RES_NEED_INPUT);
}

TEST_F(SpeexECTest, BufferRequestsFollowTheTwoInputTypes)
{
    CSpeexEC ec;
    BufferReq req{};
    // Until the microphone type is set there is nothing to size a buffer by, so every request
    // fails.
    EXPECT_EQ(ec.GetInputBufferReq(0, &req), RES_FAIL);
    EXPECT_EQ(ec.GetInputBufferReq(1, &req), RES_FAIL);
    EXPECT_EQ(ec.GetOutputBufferReq(0, &req), RES_FAIL);
    CRefHolder<CParStrmType> type;
    EXPECT_EQ(ec.GetOutputType(0, 0, type.Put()), RES_FAIL);
    EXPECT_EQ(ec.GetInputType(0, 0, type.Put()), RES_NO_MORE_ITEMS);

    CRefHolder<CParStrmType> mic;
    mic.Attach(kLink.Create());
    CRefHolder<CParStrmType> ref;
    ref.Attach(FakeType::Pcm(16000, 1).Create());
    EXPECT_EQ(ec.SetInputType(2, mic.Get()), RES_FAIL);
    EXPECT_EQ(ec.SetInputType(CSpeexEC::kMicPin, mic.Get()), RES_OK);

    struct Case {
        const char* pszName;
        int32_t nPin;
        int32_t nResult;
        BufferReq req;
    };
    // Without a type of its own the reference pin borrows the microphone's size but keeps its own
    // count of 5. These cases must run before the reference type is set.
    const Case withoutRef[] = {
        {"microphone", 0, RES_OK, {1, 3840, 0}},
        {"reference from the microphone type", 1, RES_OK, {5, 3840, 0}},
        {"no such pin", 2, RES_INVALIDARG, {0, 0, 0}},
    };
    // The reference now follows its own type: 16000 Hz mono gives 320 frames * 2 bytes = 640 bytes
    // per 20 ms, and the microphone request stays at 3840.
    const Case withRef[] = {
        {"microphone", 0, RES_OK, {1, 3840, 0}},
        {"reference", 1, RES_OK, {5, 640, 0}},
    };
    auto check = [&ec](const Case& c) {
        SCOPED_TRACE(c.pszName);
        BufferReq got{};
        EXPECT_EQ(ec.GetInputBufferReq(c.nPin, &got), c.nResult);
        // On failure only the result code is compared; the contents of the request are not
        // checked.
        if (c.nResult != RES_OK) return;
        EXPECT_EQ((std::array<int32_t, 3>{got.nCount, got.nBytes, static_cast<int32_t>(got.nFlags)}),
                  (std::array<int32_t, 3>{c.req.nCount, c.req.nBytes, static_cast<int32_t>(c.req.nFlags)}));
    };
    for (const Case& c : withoutRef) check(c);
    EXPECT_EQ(ec.SetInputType(CSpeexEC::kRefPin, ref.Get()), RES_OK);
    for (const Case& c : withRef) check(c);
    // The output follows the microphone even with a smaller reference type set: 3840 bytes and two
    // channels.
    ASSERT_EQ(ec.GetOutputBufferReq(0, &req), RES_OK);
    EXPECT_EQ((std::array<int32_t, 2>{req.nCount, req.nBytes}), (std::array<int32_t, 2>{1, 3840}));
    EXPECT_EQ(ec.GetOutputType(0, 0, type.Put()), RES_OK);
    EXPECT_EQ(type->PCMFormat()->nChannels, 2);
    EXPECT_EQ(ec.GetOutputType(0, 1, type.Put()), RES_NO_MORE_ITEMS);
    EXPECT_EQ(ec.GetOutputType(1, 0, type.Put()), RES_INVALIDARG);
}

// The reference scratch frame is sized by the reference type and never shrinks; start takes the microphone type
// for a missing reference type.
TEST_F(SpeexECTest, ReferenceScratchOnlyGrows)
{
    CSpeexEC ec;
    CRefHolder<CParStrmType> mic;
    mic.Attach(kLink.Create());
    CRefHolder<CParStrmType> small;
    small.Attach(FakeType::Pcm(16000, 1).Create());
    EXPECT_EQ(ec.SetInputType(CSpeexEC::kMicPin, mic.Get()), RES_OK);
    // Setting the microphone type alone allocates nothing; the scratch frame appears at the start
    // of the node.
    EXPECT_EQ(ec.GetRefScratchBytes(), 0u);
    EXPECT_EQ(ec.StartParser(), RES_OK);
    EXPECT_EQ(ec.GetRefScratchBytes(), 3840u);
    EXPECT_EQ(ec.SetInputType(CSpeexEC::kRefPin, small.Get()), RES_OK);
    // The new type needs only 640 bytes, but the 3840 from the start are kept.
    EXPECT_EQ(ec.GetRefScratchBytes(), 3840u);
    // A null type is accepted on the reference pin, and stopping without one still succeeds.
    EXPECT_EQ(ec.SetInputType(CSpeexEC::kRefPin, nullptr), RES_OK);
    EXPECT_EQ(ec.StopParser(), RES_OK);
    EXPECT_EQ(ec.GetRefQueueCount(), 0);
}

} // namespace
