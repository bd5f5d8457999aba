// The node bases: the transform node's mode-carry rule, types, identifiers and buffer requirements; the
// defaults of the plain, renderer and push-source bases; the default upstream event.
#include <gtest/gtest.h>

#include "comp/libKXEng/graph/push_src_parser_base.h"
#include "comp/libKXEng/graph/rnd_base.h"
#include "tests/kxeng/graph_test_nodes.h"

namespace {

using graphtest::CTestXForm;
using testkit::FakeType;

// Checks what each node base answers before a concrete parser adds behaviour of its own. The
// transform tests drive a CTestXForm directly, setting a mode, type or identifier on one side and
// reading back what either side then offers or holds. Three small classes fill in the calls left
// to a derived class, so the Defaults test sees the answers of the bases themselves. Most tests
// need no topology, and the node is called as a bare object. The last test links fake nodes in a
// real topology, because passing an event upstream needs linked peers.
struct ModeCase {
    const char* pszName;
    int32_t nInMode;  // set before enumerating (0: none)
    int32_t nOutMode;
    std::vector<int32_t> inputOffers; // EnumInputMode for index 0, 1, ... until 3
    std::vector<int32_t> outputOffers;
};

// Each side offers push and pull until the opposite side has a mode, and then only that one. With
// the output at 2 the input enumerates {2}, while the output, whose opposite side has no mode yet,
// still enumerates {1, 2}.
TEST(XFormParserBase, OffersTheModeOfTheOtherSideOnceItHasOne)
{
    const ModeCase cases[] = {
        {"fresh node", 0, 0, {1, 2}, {1, 2}},
        {"output linked pull", 0, 2, {2}, {1, 2}},
        {"input linked push", 1, 0, {1, 2}, {1}},
        {"both linked", 1, 2, {2}, {1}},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTestXForm node("X");
        if (c.nInMode != 0) node.SetInputMode(0, c.nInMode);
        // The result is left unchecked on purpose: in the "both linked" case output 2 differs from
        // input 1, so the call reports failure, yet the mode is stored and the input then offers
        // {2}.
        if (c.nOutMode != 0) node.SetOutputMode(0, c.nOutMode);
        auto enumerate = [&](bool bInput) {
            std::vector<int32_t> offers;
            // The loop has no bound of its own and ends on the first result other than RES_OK, so
            // the node must finish its enumeration. That last result has to be RES_NO_MORE_ITEMS,
            // not some other error.
            for (int32_t nIndex = 0;; ++nIndex) {
                // A value that is no link mode, so a call that returns RES_OK without writing the
                // mode puts -7 in the list and fails the comparison.
                int32_t nMode = -7;
                int32_t nRes = bInput ? node.EnumInputMode(0, nIndex, &nMode) : node.EnumOutputMode(0, nIndex, &nMode);
                if (nRes != RES_OK) {
                    EXPECT_EQ(nRes, RES_NO_MORE_ITEMS);
                    return offers;
                }
                offers.push_back(nMode);
            }
        };
        EXPECT_EQ(enumerate(true), c.inputOffers);
        EXPECT_EQ(enumerate(false), c.outputOffers);
    }
}

TEST(XFormParserBase, OutputModeAgainstADifferentInputModeIsRefusedButKept)
{
    CTestXForm node("X");
    EXPECT_EQ(node.SetInputMode(0, LINK_MODE_PULL), RES_OK);
    // A refusal does not undo the assignment: the caller gets RES_FAIL, but the node now holds
    // push. Code that reads the output mode later must not take a failed call to mean that the old
    // mode is still there.
    EXPECT_EQ(node.SetOutputMode(0, LINK_MODE_PUSH), RES_FAIL);
    EXPECT_EQ(node.OutMode(), LINK_MODE_PUSH);
    EXPECT_EQ(node.SetOutputMode(0, LINK_MODE_PULL), RES_OK);
    // The input side always takes a mode, whatever the output has.
    EXPECT_EQ(node.SetInputMode(0, LINK_MODE_PUSH), RES_OK);

    int32_t nMode = 0;
    // A null result pointer has its own code here, unlike a bad pin, which gives RES_INVALIDARG.
    // GetOutputType and the buffer queries answer RES_INVALIDARG for a null pointer too.
    EXPECT_EQ(node.EnumInputMode(0, 0, nullptr), RES_NULLPOINTER);
    EXPECT_EQ(node.EnumInputMode(1, 0, &nMode), RES_INVALIDARG);
    EXPECT_EQ(node.EnumOutputMode(1, 0, &nMode), RES_INVALIDARG);
}

TEST(XFormParserBase, TypesAreCheckedCopiedAndReset)
{
    // The node offers subtype 0x1006 but accepts only PCM. Keeping the two lists apart shows that
    // setting a type is decided by the check function and not by what the node offers.
    CTestXForm node("X", {FakeType::Audio(0x1006)}, {STRM_SUBTYPE_PCM});
    CParStrmType* pPcm = FakeType::Pcm(16000, 1).Create();
    CParStrmType* pOpus = FakeType::Audio(0x1006).Create();

    // A refused type must leave the stored record as it was, so the subtype read next is still 0.
    EXPECT_EQ(node.SetInputType(0, pOpus), RES_FAIL);
    EXPECT_EQ(node.InType()->GetSubType(), 0);
    EXPECT_EQ(node.SetInputType(0, pPcm), RES_OK);
    EXPECT_EQ(node.InType()->GetSubType(), STRM_SUBTYPE_PCM);
    PCMFormatRec format{};
    node.InType()->GetPCMFormat(&format);
    EXPECT_EQ(format.nSampleRate, 16000);
    EXPECT_NE(node.InType(), pPcm); // a copy, not the caller's record
    // Null means "no type". It passes the check even though the accepted list is not empty, and it
    // clears the contents of the record while InType() still returns a usable pointer.
    EXPECT_EQ(node.SetInputType(0, nullptr), RES_OK);
    EXPECT_EQ(node.InType()->GetSubType(), 0);
    // The local format still holds 16000 from the earlier read, so finding 0 afterwards shows that
    // the cleared record was really written into it.
    node.InType()->GetPCMFormat(&format);
    EXPECT_EQ(format.nSampleRate, 0);
    EXPECT_EQ(node.SetOutputType(0, pPcm), RES_OK);
    EXPECT_EQ(node.OutType()->GetSubType(), STRM_SUBTYPE_PCM);

    EXPECT_EQ(node.SetInputType(1, pPcm), RES_INVALIDARG);
    EXPECT_EQ(node.SetOutputType(-1, pPcm), RES_INVALIDARG);
    CParStrmType* pOffer = nullptr;
    EXPECT_EQ(node.GetInputType(1, 0, &pOffer), RES_INVALIDARG);
    EXPECT_EQ(node.GetOutputType(0, 0, nullptr), RES_INVALIDARG);
    // Each successful call hands the caller a reference to a newly created type, which has to be
    // released. The table has one entry, so index 0 succeeds and index 1 ends the enumeration.
    ASSERT_EQ(node.GetOutputType(0, 0, &pOffer), RES_OK);
    EXPECT_EQ(pOffer->GetSubType(), 0x1006);
    CRefPtr::Release(&pOffer);
    EXPECT_EQ(node.GetOutputType(0, 1, &pOffer), RES_NO_MORE_ITEMS);

    pPcm->Release();
    pOpus->Release();
}

// The PCM sizes equal 20 ms of 16-bit samples: 48000 / 50 = 960 samples, times 2 channels, times 2
// bytes gives 3840. For 44.1 kHz mono it is 882 samples, or 1764 bytes. Types that are not PCM get
// the fixed 1024.
TEST(XFormParserBase, BufferRequirementIsOneFrameOfAPcmTypeElse1024Bytes)
{
    struct Case {
        const char* pszName;
        FakeType type;
        int32_t nBytes;
    };
    const Case cases[] = {
        {"48 kHz stereo", FakeType::Pcm(48000, 2), 3840},
        {"16 kHz mono", FakeType::Pcm(16000, 1), 640},
        {"44.1 kHz mono", FakeType::Pcm(44100, 1), 1764},
        {"Opus", FakeType::Audio(0x1006), 1024},
        {"voice packets", FakeType{STRM_MAJOR_VOICE, STRM_SUBTYPE_VOICE}, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTestXForm node("X");
        CParStrmType* pType = c.type.Create();
        // A CTestXForm built without lists accepts every type, so the Opus and voice cases can be
        // set as well.
        ASSERT_EQ(node.SetInputType(0, pType), RES_OK);
        ASSERT_EQ(node.SetOutputType(0, pType), RES_OK);
        // The caller's reference goes before the sizes are asked for, so the answers must come
        // from the copies the node keeps.
        pType->Release();
        // Filled with values that are not expected back, so a field the node leaves unwritten
        // shows up. The flags in particular must be cleared from 7 to 0.
        BufferReq req{-1, -1, 7};
        ASSERT_EQ(node.GetInputBufferReq(0, &req), RES_OK);
        EXPECT_EQ(req.nCount, 1);
        EXPECT_EQ(req.nBytes, c.nBytes);
        EXPECT_EQ(req.nFlags, 0u);
        // Filled again, because otherwise the output query could pass on the numbers left by the
        // input query.
        req = BufferReq{-1, -1, 7};
        ASSERT_EQ(node.GetOutputBufferReq(0, &req), RES_OK);
        EXPECT_EQ(req.nBytes, c.nBytes);
    }
    CTestXForm node("X");
    BufferReq req{};
    EXPECT_EQ(node.GetInputBufferReq(1, &req), RES_INVALIDARG);
    EXPECT_EQ(node.GetOutputBufferReq(0, nullptr), RES_INVALIDARG);
}

TEST(XFormParserBase, IdentifiersStartAtMinusOneOnPinZeroOnly)
{
    CTestXForm node("X");
    int64_t nId = 0;
    ASSERT_EQ(node.GetInputId(0, &nId), RES_OK);
    EXPECT_EQ(nId, -1);
    // The value needs more than 32 bits, so an identifier cut down to an int32_t anywhere on the
    // way would not compare equal.
    const int64_t nNew = 0x123456789ll;
    EXPECT_EQ(node.SetOutputId(0, &nNew), RES_OK);
    ASSERT_EQ(node.GetOutputId(0, &nId), RES_OK);
    EXPECT_EQ(nId, nNew);
    // Input and output keep separate identifiers: setting the output one leaves the input at its
    // initial -1.
    ASSERT_EQ(node.GetInputId(0, &nId), RES_OK);
    EXPECT_EQ(nId, -1);
    EXPECT_EQ(node.GetInputId(1, &nId), RES_INVALIDARG);
    EXPECT_EQ(node.SetInputId(0, nullptr), RES_INVALIDARG);
}

// Minimal concrete nodes of each base, answering only what the base leaves open.
class CPlainNode : public CParserBase {
public:
    CPlainNode() : CParserBase("plain") {}
    int32_t GetInputCount(int32_t*) override { return 0; }
    int32_t GetOutputCount(int32_t*) override { return 0; }
    int32_t GetInputType(int32_t, int32_t, CParStrmType**) override { return 0; }
    int32_t SetInputType(int32_t, const CParStrmType*) override { return 0; }
    int32_t GetOutputType(int32_t, int32_t, CParStrmType**) override { return 0; }
    int32_t SetOutputType(int32_t, const CParStrmType*) override { return 0; }
    int32_t ProcessInput(int32_t, CDatBuf*) override { return 0; }
    int32_t ProcessOutput(int32_t, CDatBuf*) override { return 0; }
    int32_t GetInputBufferReq(int32_t, BufferReq*) override { return 0; }
    int32_t GetOutputBufferReq(int32_t, BufferReq*) override { return 0; }
    int32_t StartParser() override { return 0; }
    int32_t StopParser() override { return 0; }
};

// Answers the input side only. The pin counts, the output side, the identifiers, the flags and the
// clock come from CRndBase, and those are what the Defaults test examines.
class CRenderNode : public CRndBase {
public:
    CRenderNode() : CRndBase("render") {}
    int32_t GetInputType(int32_t, int32_t, CParStrmType**) override { return 0; }
    int32_t SetInputType(int32_t, const CParStrmType*) override { return 0; }
    int32_t ProcessInput(int32_t, CDatBuf*) override { return 0; }
    int32_t GetInputBufferReq(int32_t, BufferReq*) override { return 0; }
    int32_t StartParser() override { return 0; }
    int32_t StopParser() override { return 0; }
};

// Leaves StartParser, StopParser and the whole input side to CPushSrcParserBase, so a derived
// source has to supply just its output type and buffer size.
class CSourceNode : public CPushSrcParserBase {
public:
    CSourceNode() : CPushSrcParserBase("source") {}
    int32_t GetOutputType(int32_t, int32_t, CParStrmType**) override { return 0; }
    int32_t SetOutputType(int32_t, const CParStrmType*) override { return 0; }
    int32_t GetOutputBufferReq(int32_t, BufferReq*) override { return 0; }
};

TEST(ParserBases, Defaults)
{
    CPlainNode plain;
    int32_t nMode = 0;
    // The plain base knows push alone: index 0 yields it, index 1 ends the list, and setting pull
    // or none is refused.
    EXPECT_EQ(plain.EnumInputMode(0, 0, &nMode), RES_OK);
    EXPECT_EQ(nMode, LINK_MODE_PUSH);
    EXPECT_EQ(plain.EnumInputMode(0, 1, &nMode), RES_NO_MORE_ITEMS);
    EXPECT_EQ(plain.EnumOutputMode(0, 0, &nMode), RES_OK);
    EXPECT_EQ(plain.EnumOutputMode(0, 0, nullptr), RES_NULLPOINTER);
    EXPECT_EQ(plain.SetInputMode(0, LINK_MODE_PUSH), RES_OK);
    EXPECT_EQ(plain.SetInputMode(0, LINK_MODE_PULL), RES_FAIL);
    EXPECT_EQ(plain.SetOutputMode(0, LINK_MODE_NONE), RES_FAIL);
    int64_t nId = 0;
    // The plain base accepts an identifier but cannot give one back, so a successful set does not
    // mean that a later get will work.
    EXPECT_EQ(plain.GetInputId(0, &nId), RES_FAIL);
    EXPECT_EQ(plain.SetInputId(0, &nId), RES_OK);
    EXPECT_EQ(plain.GetOutputId(0, &nId), RES_FAIL);
    EXPECT_EQ(plain.SetOutputId(0, &nId), RES_OK);
    for (int32_t nRes : {plain.BeforeStartParser(), plain.AfterStartParser(), plain.BeforeStopParser(),
                         plain.AfterStopParser(), plain.SetProperty(nullptr)})
        EXPECT_EQ(nRes, RES_OK);
    EXPECT_EQ(plain.GetParserFlags(), 0u);
    EXPECT_STREQ(plain.GetName(), "plain");
    EXPECT_EQ(plain.GetId(), 0);
    // Without inputs an event goes nowhere.
    EXPECT_EQ(plain.OnEvent(0, 1, 2, 3), RES_OK);

    CRenderNode render;
    int32_t nCount = -1;
    EXPECT_EQ(render.GetInputCount(&nCount), RES_OK);
    EXPECT_EQ(nCount, 1);
    EXPECT_EQ(render.GetOutputCount(&nCount), RES_OK);
    EXPECT_EQ(nCount, 0);
    CParStrmType* pType = nullptr;
    BufferReq req{};
    int64_t nTime = 0;
    // A renderer has no output side, so these calls fail instead of reporting success for nothing
    // done. Reading the input identifier fails as well, although setting it succeeds below.
    for (int32_t nRes : {render.GetOutputType(0, 0, &pType), render.SetOutputType(0, nullptr),
                         render.ProcessOutput(0, nullptr), render.GetInputId(0, &nId), render.GetOutputId(0, &nId),
                         render.SetOutputId(0, &nId), render.GetOutputBufferReq(0, &req), render.GetClockTime(&nTime)})
        EXPECT_EQ(nRes, RES_FAIL);
    EXPECT_EQ(render.SetInputId(0, &nId), RES_OK);
    EXPECT_EQ(render.GetParserFlags(), PARSER_FLAG_RENDERER);
    // One input without notify sink: the event cannot go on.
    EXPECT_EQ(render.OnEvent(0, 1, 2, 3), RES_FAIL);

    CSourceNode source;
    EXPECT_EQ(source.GetInputCount(&nCount), RES_OK);
    EXPECT_EQ(nCount, 0);
    EXPECT_EQ(source.GetOutputCount(&nCount), RES_OK);
    EXPECT_EQ(nCount, 1);
    // A push source delivers from its own thread, so even ProcessOutput fails. Unlike the plain
    // base, it refuses to set identifiers too.
    for (int32_t nRes : {source.GetInputType(0, 0, &pType), source.SetInputType(0, nullptr),
                         source.ProcessInput(0, nullptr), source.ProcessOutput(0, nullptr),
                         source.GetInputBufferReq(0, &req), source.GetInputId(0, &nId), source.SetInputId(0, &nId),
                         source.GetOutputId(0, &nId), source.SetOutputId(0, &nId)})
        EXPECT_EQ(nRes, RES_FAIL);
    // Starting and stopping succeed by default, so a source can run its thread from the before and
    // after hooks without overriding these two.
    EXPECT_EQ(source.StartParser(), RES_OK);
    EXPECT_EQ(source.StopParser(), RES_OK);
    EXPECT_EQ(source.GetParserFlags(), PARSER_FLAG_SOURCE | PARSER_FLAG_OWN_THREAD);
}

class DefaultEvent : public graphtest::GraphTest {};

TEST_F(DefaultEvent, GoesUpEveryInputAndReturnsTheOrOfTheResults)
{
    // Three upstream nodes answer 1, 2 and 4; a node with three inputs (the fake keeps the base's OnEvent)
    // passes the event up all three.
    testkit::CFakeNode* pMid = MakeNode("M", 3, 1);
    CTopoNode* pMidNode = Add(pMid);
    const int32_t answers[] = {1, 2, 4};
    for (int32_t nPin = 0; nPin < 3; ++nPin) {
        testkit::CFakeNode* pUp = MakeSource("S" + std::to_string(nPin), 2);
        pUp->bAnswerEvents = true;
        pUp->nEventResult = answers[nPin];
        // Each source uses its output 1, so the event must arrive with the peer's output pin.
        ASSERT_EQ(Connect(Add(pUp), 1, pMidNode, nPin), 0);
    }
    // The answers are separate bits, so 1 | 2 | 4 = 7 holds only if all three inputs contributed.
    // The journal check below adds that each source was called once, in pin order.
    EXPECT_EQ(pMid->OnEvent(0, 10, 20, 30), 7);
    EXPECT_EQ(m_journal.Callers("OnEvent(1,10,20,30)"), (std::vector<std::string>{"S0", "S1", "S2"}));

    // An unlinked input contributes -1.
    testkit::CFakeNode* pLone = MakeNode("L", 2, 0);
    // Adding it gives the node a notify sink, so the failure comes from its two unlinked inputs.
    // As -1 has every bit set, one unlinked input is enough to turn the combined result into -1.
    Add(pLone);
    EXPECT_EQ(pLone->OnEvent(0, 1, 2, 3), RES_FAIL);
}

} // namespace
