// Linking: the type, mode and pool negotiations, their fallbacks and bounds, the relink guard, unlinking and
// its fault guard.
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tests/common/testkit.h"
#include "tests/kxeng/graph_test_nodes.h"

namespace {

using graphtest::CTestXForm;
using graphtest::GraphTest;
using testkit::CFakeNode;
using testkit::FakeType;

using namespace std::chrono_literals;

// Maps a null type to 0, so one integer comparison covers both a linked end and an end without a
// type; the tables below use 0 for "no type".
int32_t SubTypeOf(const CParStrmType* pType)
{
    return pType != nullptr ? pType->GetSubType() : 0;
}

// States what a pin looks like when no link holds it. The peer pin resets to -1 because 0 is a
// valid pin index. The checks are EXPECTs, so one run reports all the fields that were left
// behind.
void ExpectUnlinked(const TopoPin& pin)
{
    EXPECT_EQ(pin.pPeer, nullptr);
    EXPECT_EQ(pin.nPeerPin, -1);
    EXPECT_EQ(pin.pBufAlloc, nullptr);
    EXPECT_EQ(pin.pBlkAlloc, nullptr);
    EXPECT_EQ(pin.nMode, LINK_MODE_NONE);
}

// Keeps the order of the list, which matters to the callers: offers are tried from the front, so
// {0x1005, 0x1006} means 0x1005 is refused before 0x1006 gets its turn.
std::vector<FakeType> Types(const std::vector<int32_t>& subTypes)
{
    std::vector<FakeType> types;
    for (int32_t nSubType : subTypes) types.push_back(FakeType::Audio(nSubType));
    return types;
}

class Link : public GraphTest {};

TEST_F(Link, TypeIsTheCallersElseTheSourcesOffersElseTheDestinations)
{
    struct Case {
        const char* pszName;
        int32_t nCallerSubType; // 0: no type given
        std::vector<int32_t> srcOffers, srcAccepts, dstOffers, dstAccepts;
        int32_t nResult;
        int32_t nLinkedSubType; // on both ends; 0 when reset
    };
    // An empty accept list refuses nothing: the first case links with 0x100b, which neither end
    // offers. In the second case the destination accepts 0x1006 and 0x1007 but not 0x100b, so the
    // caller's type falls out. Both remaining offers would fit, and 0x1006 wins because the
    // source's list is tried before the destination's. In the fourth the source refuses its own
    // 0x1006, which leaves the destination's 0x1007. In the last both ends accept only 0x1001,
    // which nobody offers.
    const Case cases[] = {
        {"caller's type", 0x100b, {0x1006}, {}, {0x1007}, {}, 0, 0x100b},
        {"caller's refused: source's offer", 0x100b, {0x1006}, {}, {0x1007}, {0x1006, 0x1007}, 0, 0x1006},
        {"second source offer", 0, {0x1005, 0x1006}, {}, {0x1007}, {0x1006}, 0, 0x1006},
        {"source's refused: destination's offer", 0, {0x1006}, {0x1007}, {0x1007}, {0x1007}, 0, 0x1007},
        {"nothing fits", 0x100b, {0x1006}, {0x1001}, {0x1007}, {0x1001}, RES_FAIL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CFakeNode* pSrc = MakeNode("S", 0, 1);
        CFakeNode* pDst = MakeNode("D", 1, 0);
        pSrc->out.types = Types(c.srcOffers);
        pSrc->out.acceptedSubTypes = c.srcAccepts;
        pDst->in.types = Types(c.dstOffers);
        pDst->in.acceptedSubTypes = c.dstAccepts;
        CTopoNode* pSrcNode = Add(pSrc);
        CTopoNode* pDstNode = Add(pDst);
        CParStrmType* pCaller = c.nCallerSubType != 0 ? FakeType::Audio(c.nCallerSubType).Create() : nullptr;
        // Calls the topology directly because this test has to pass a type; the trailing 0 leaves
        // the mode open.
        EXPECT_EQ(m_topo.Connect(pSrcNode, 0, pDstNode, 0, pCaller, 0), c.nResult);
        // The test drops its own reference before reading the types back, so the ends have to hold
        // what they were given without relying on the caller. pCaller is null here in the cases
        // without a caller's type.
        CRefPtr::Release(&pCaller);
        EXPECT_EQ(SubTypeOf(pSrc->OutputType(0)), c.nLinkedSubType);
        EXPECT_EQ(SubTypeOf(pDst->InputType(0)), c.nLinkedSubType);
        if (c.nResult == RES_OK) {
            EXPECT_EQ(pSrcNode->OutputPin(0).pPeer, pDstNode);
            EXPECT_EQ(pDstNode->InputPin(0).pPeer, pSrcNode);
        } else {
            ExpectUnlinked(pSrcNode->OutputPin(0));
            ExpectUnlinked(pDstNode->InputPin(0));
        }
    }
}

// The per-speaker receive chain: demultiplexer -> product decoder -> jitter buffer -> automatic decoder ->
// render node, the three in the middle being transform nodes and the renderer offering pull first.
TEST_F(Link, ReceiveChainLinkedFromTheRenderEndPullsNearTheRendererAndPushesBeforeTheJitterBuffer)
{
    // Indexes links[] and modes[] below, so the enumerators must stay in the order of the chain,
    // from source to renderer.
    enum { DmxToDec, DecToJitter, JitterToAutoDec, AutoDecToRender };
    struct Case {
        const char* pszName;
        std::vector<int> order;
        int32_t modes[4]; // by link
    };
    // Both cases build the same five nodes and differ only in the order of linking, which alone
    // changes the modes. Linked from the render end, the renderer's first offer makes the last
    // link pull (2) and the link before it follows. DmxToDec is linked ahead of DecToJitter and
    // settles on push (1), which then carries on to the jitter buffer's input. Linked from the
    // source down, push is settled first and runs through to the renderer.
    const Case cases[] = {
        {"as the product graph links it", {AutoDecToRender, JitterToAutoDec, DmxToDec, DecToJitter}, {1, 1, 2, 2}},
        {"from the source down", {DmxToDec, DecToJitter, JitterToAutoDec, AutoDecToRender}, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Five outputs, of which only pin 3 is linked, so the chain also covers a source pin other
        // than 0.
        CFakeNode* pDmx = MakeNode("dmx", 1, 5);
        const std::vector<FakeType> frames{FakeType::Audio(0x1006)};
        CTestXForm* pDec = Own<CTestXForm>("KX Dec", frames);
        CTestXForm* pJitter = Own<CTestXForm>("JitterEx", frames);
        CTestXForm* pAutoDec = Own<CTestXForm>("AutoDec", frames);
        CFakeNode* pRender = MakeRenderer("DSOut", PARSER_FLAG_RENDERER | PARSER_FLAG_REF_RENDERER);
        pRender->in.modeOffers = {LINK_MODE_PULL, LINK_MODE_PUSH};
        // Pull is offered first, but push is accepted too; without that the chain linked from the
        // source down could not end in push.
        pRender->in.acceptedModes = {LINK_MODE_PUSH, LINK_MODE_PULL};
        CTopoNode* pNodes[] = {Add(pDmx), Add(pDec), Add(pJitter), Add(pAutoDec), Add(pRender)};
        const int32_t nSpeaker = 3;
        struct Ends {
            CTopoNode* pSrc;
            int32_t nSrcPin;
            CTopoNode* pDst;
        };
        const Ends links[] = {{pNodes[0], nSpeaker, pNodes[1]},
                              {pNodes[1], 0, pNodes[2]},
                              {pNodes[2], 0, pNodes[3]},
                              {pNodes[3], 0, pNodes[4]}};
        // An ASSERT, since the modes checked below mean nothing once a link of the chain is
        // missing.
        for (int nLink : c.order) ASSERT_EQ(Connect(links[nLink].pSrc, links[nLink].nSrcPin, links[nLink].pDst, 0), 0);
        // Modes are read only after the whole chain stands, so a later link that disturbed an
        // earlier one would show up here.
        for (int nLink = 0; nLink < 4; ++nLink) {
            SCOPED_TRACE(nLink);
            EXPECT_EQ(links[nLink].pSrc->OutputPin(links[nLink].nSrcPin).nMode, c.modes[nLink]);
            EXPECT_EQ(links[nLink].pDst->InputPin(0).nMode, c.modes[nLink]);
        }
        // Each transform node keeps the modes its two links settled on.
        EXPECT_EQ(pJitter->InMode(), c.modes[DecToJitter]);
        // In the first case the jitter buffer ends with push on its input and pull on its output:
        // the two sides of a transform node may differ.
        EXPECT_EQ(pJitter->OutMode(), c.modes[JitterToAutoDec]);
        EXPECT_EQ(pRender->InputMode(0), c.modes[AutoDecToRender]);
    }
}

// A destination whose mode list answers 1 (false) with a pull offer: only the last step takes such offers.
class CFalseOfferNode : public CFakeNode {
public:
    using CFakeNode::CFakeNode;
    int32_t EnumInputMode(int32_t, int32_t nIndex, int32_t* pnMode) override
    {
        // The list has exactly one entry; ending it at index 1 keeps the enumeration finite.
        if (nIndex != 0) return RES_NO_MORE_ITEMS;
        *pnMode = LINK_MODE_PULL;
        // The mode is filled in even though the result is RES_FALSE, so a step that accepts this
        // result finds a usable offer, while a step that wants RES_OK passes over it.
        return RES_FALSE;
    }
};

TEST_F(Link, ModeNegotiationSteps)
{
    struct Case {
        const char* pszName;
        int32_t nCallerMode;
        std::vector<int32_t> srcOffers, srcAccepts, dstOffers, dstAccepts;
        bool bFalseOffer; // the destination offers pull with result 1
        int32_t nResult;
        int32_t nMode;
    };
    // Mode 1 is push and 2 is pull; a caller's mode of 0 means none given. In the third case the
    // source accepts only 1: the caller's 2 fails, then the destination's 2, and its second offer
    // 1 fits. In the fourth the destination's only offer, 2, is refused, so the source's list is
    // walked: 2 fails, 1 fits. In the fifth the source's 1 is refused by a destination that takes
    // only 2, and the pull offered with result 1 is picked up at the end.
    const Case cases[] = {
        {"caller's mode first", 2, {1, 2}, {1, 2}, {1, 2}, {1, 2}, false, 0, 2},
        {"without caller's mode the destination's first offer", 0, {1, 2}, {1, 2}, {1, 2}, {1, 2}, false, 0, 1},
        {"caller's mode refused: destination's offers", 2, {1}, {1}, {2, 1}, {1, 2}, false, 0, 1},
        {"destination's offers refused: source's", 0, {2, 1}, {1}, {2}, {1, 2}, false, 0, 1},
        {"offer with result 1 taken in the last step only", 0, {1}, {1, 2}, {}, {2}, true, 0, 2},
        {"nothing fits: last enumeration result", 0, {1}, {1}, {2}, {2}, false, RES_NO_MORE_ITEMS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CFakeNode* pSrc = MakeNode("S", 0, 1);
        // The special node answers from its override and not from modeOffers, which is why
        // dstOffers is empty in that case.
        CFakeNode* pDst = c.bFalseOffer ? Own<CFalseOfferNode>("D", 1, 0, 0u, &m_journal) : MakeNode("D", 1, 0);
        pSrc->out.modeOffers = c.srcOffers;
        pSrc->out.acceptedModes = c.srcAccepts;
        pDst->in.modeOffers = c.dstOffers;
        pDst->in.acceptedModes = c.dstAccepts;
        CTopoNode* pSrcNode = Add(pSrc);
        CTopoNode* pDstNode = Add(pDst);
        EXPECT_EQ(Connect(pSrcNode, 0, pDstNode, 0, c.nCallerMode), c.nResult);
        // The mode is checked on the pins and inside the nodes, because both keep a copy. In the
        // failing case the expected 0 also shows that neither was left half set.
        EXPECT_EQ(pSrcNode->OutputPin(0).nMode, c.nMode);
        EXPECT_EQ(pDstNode->InputPin(0).nMode, c.nMode);
        EXPECT_EQ(pSrc->OutputMode(0), c.nMode);
        EXPECT_EQ(pDst->InputMode(0), c.nMode);
    }
}

TEST_F(Link, NegotiationStopsAfter256OffersOfANodeThatNeverEnds)
{
    CFakeNode* pSrc = MakeNode("S", 0, 1);
    CFakeNode* pDst = MakeNode("D", 1, 0);
    // Types: a thousand offers on each side that the other side refuses.
    pSrc->out.types = std::vector<FakeType>(1000, FakeType::Audio(0x1006));
    // Neither list contains 0x1001, so no offer can succeed and only the bound ends the search.
    pSrc->out.acceptedSubTypes = {0x1001};
    pDst->in.types = std::vector<FakeType>(1000, FakeType::Audio(0x1007));
    pDst->in.acceptedSubTypes = {0x1001};
    CTopoNode* pSrcNode = Add(pSrc);
    CTopoNode* pDstNode = Add(pDst);
    EXPECT_EQ(Connect(pSrcNode, 0, pDstNode, 0), RES_FAIL);
    // 256 tries of each list, the reset at the end and the unlink.
    EXPECT_EQ(m_journal.Callers("SetOutputType(0,0x1006)").size(), 256u);
    // The source is asked about offers from both lists, so it sees 256 of its own and 256 of the
    // destination's, out of 1000 each.
    EXPECT_EQ(m_journal.Callers("SetOutputType(0,0x1007)").size(), 256u);

    // Modes: offers of a mode nobody takes, without end.
    CFakeNode* pSrc2 = MakeNode("S2", 0, 1);
    CFakeNode* pDst2 = MakeNode("D2", 1, 0);
    pSrc2->out.modeOffers = std::vector<int32_t>(1000, LINK_MODE_PULL);
    pDst2->in.modeOffers = std::vector<int32_t>(1000, LINK_MODE_PULL);
    // The destination refuses the only mode that is on offer from either side.
    pDst2->in.acceptedModes = {LINK_MODE_PUSH};
    // Drops the entries of the first half, so the count below belongs to the mode negotiation
    // alone.
    m_journal.Clear();
    // Lists that run out give RES_NO_MORE_ITEMS, as in ModeNegotiationSteps; here the bound cuts
    // them off before they end, and the result is RES_FAIL.
    EXPECT_EQ(Connect(Add(pSrc2), 0, Add(pDst2), 0), RES_FAIL);
    // Three walks of at most 256 offers reach the destination: its own list, the source's list,
    // and the last step that also takes offers with result 1. That makes 768 refusals.
    EXPECT_EQ(m_journal.Callers("SetInputMode(0,2)").size(), 3u * 256u);
}

TEST_F(Link, PoolsTakeTheLargerCountAndSizeAndAnOwnWaitingPoolWhenAnEndAsks)
{
    struct Case {
        const char* pszName;
        // The initializers give count, then size, then flags, whereas the expected values that
        // follow are size first and count second.
        BufferReq src, dst;
        int32_t nBytes, nCount;
        bool bOwnPool;
    };
    // Count and size are maximised separately and may come from different ends: {5, 100} and {1,
    // 3840} give 5 blocks of 3840 bytes. The own-pool flag of a single end is enough, whichever
    // end it is. With {-4, -10} against {0, 0} both results are 0.
    const Case cases[] = {
        {"destination larger", {1, 1024, 0}, {3, 3840, 0}, 3840, 3, false},
        {"mixed, destination asks for its own pool", {5, 100, 0}, {1, 3840, BUFREQ_OWN_POOL}, 3840, 5, true},
        {"source asks for its own pool", {2, 640, BUFREQ_OWN_POOL}, {1, 320, 0}, 640, 2, true},
        {"negative values count as 0", {-4, -10, 0}, {0, 0, 0}, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CFakeNode* pSrc = MakeNode("S", 0, 1);
        CFakeNode* pDst = MakeNode("D", 1, 0);
        pSrc->out.req = c.src;
        pDst->in.req = c.dst;
        CTopoNode* pSrcNode = Add(pSrc);
        CTopoNode* pDstNode = Add(pDst);
        ASSERT_EQ(Connect(pSrcNode, 0, pDstNode, 0), 0);
        const TopoPin& out = pSrcNode->OutputPin(0);
        const TopoPin& in = pDstNode->InputPin(0);
        ASSERT_NE(out.pBlkAlloc, nullptr);
        EXPECT_EQ(out.pBlkAlloc, in.pBlkAlloc);
        EXPECT_EQ(out.pBufAlloc, in.pBufAlloc);
        EXPECT_EQ(out.pBlkAlloc->GetBlockSize(), c.nBytes);
        // The free count equals the agreed count only while no buffer is out, so this has to come
        // before GetInputBuffer below.
        EXPECT_EQ(out.pBlkAlloc->GetPool()->GetFreeCount(), c.nCount);
        if (c.bOwnPool) {
            // Without the flag the link uses the context's shared buffer pool; with it the buffers
            // come from a pool of the link, sized to the same count as the blocks.
            EXPECT_NE(out.pBufAlloc, m_topo.GetCtx()->GetBufPool());
            EXPECT_EQ(out.pBufAlloc->GetPool()->GetFreeCount(), c.nCount);
        } else {
            EXPECT_EQ(out.pBufAlloc, m_topo.GetCtx()->GetBufPool());
        }
        CDatBuf* pBuf = nullptr;
        // This succeeds for the case with count 0 and size 0 as well: a count of 0 does not refuse
        // buffers, and the buffer simply has length 0.
        ASSERT_EQ(pDstNode->GetInputBuffer(0, &pBuf), 0);
        EXPECT_EQ(pBuf->GetLength(), c.nBytes);
        EXPECT_EQ(pBuf->GetOffset(), 0);
        pBuf->Release();
    }

    // A failing requirement fails the link with its result.
    CFakeNode* pSrc = MakeNode("S", 0, 1);
    CFakeNode* pDst = MakeNode("D", 1, 0);
    pDst->in.nReqResult = RES_INVALIDARG;
    CTopoNode* pSrcNode = Add(pSrc);
    CTopoNode* pDstNode = Add(pDst);
    EXPECT_EQ(Connect(pSrcNode, 0, pDstNode, 0), RES_INVALIDARG);
    ExpectUnlinked(pSrcNode->OutputPin(0));
    ExpectUnlinked(pDstNode->InputPin(0));
}

TEST_F(Link, AFailedLinkLeavesNeitherEndWithATypeOrMode)
{
    // Each step may fail after the steps before it set a type (and a mode) on both ends.
    struct Case {
        const char* pszName;
        // Runs after the source got its single type offer and before the nodes are added, so a
        // script only needs to set what makes its step fail.
        std::function<void(CFakeNode*, CFakeNode*)> script;
        int32_t nResult;
    };
    const Case cases[] = {
        {"no type fits",
         [](CFakeNode*, CFakeNode* pDst) {
             pDst->in.types = {FakeType::Audio(0x1007)};
             pDst->in.acceptedSubTypes = {0x1001};
         },
         RES_FAIL},
        {"no mode fits", [](CFakeNode*, CFakeNode* pDst) { pDst->in.acceptedModes = {LINK_MODE_PULL}; },
         RES_NO_MORE_ITEMS},
        {"the source's buffer requirement fails",
         [](CFakeNode* pSrc, CFakeNode*) { pSrc->out.nReqResult = RES_INVALIDARG; }, RES_INVALIDARG},
        {"the destination's buffer requirement fails",
         [](CFakeNode*, CFakeNode* pDst) { pDst->in.nReqResult = RES_OUTOFMEMORY; }, RES_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CFakeNode* pSrc = MakeNode("S", 0, 1);
        CFakeNode* pDst = MakeNode("D", 1, 0);
        pSrc->out.types = {FakeType::Audio(0x1006)};
        c.script(pSrc, pDst);
        CTopoNode* pSrcNode = Add(pSrc);
        CTopoNode* pDstNode = Add(pDst);
        EXPECT_EQ(Connect(pSrcNode, 0, pDstNode, 0), c.nResult);
        // The nodes are asked as well as the pins: a node could keep a type or mode from the
        // earlier steps even though its pin was reset.
        EXPECT_EQ(pSrc->OutputType(0), nullptr);
        EXPECT_EQ(pDst->InputType(0), nullptr);
        EXPECT_EQ(pSrc->OutputMode(0), LINK_MODE_NONE);
        EXPECT_EQ(pDst->InputMode(0), LINK_MODE_NONE);
        ExpectUnlinked(pSrcNode->OutputPin(0));
        ExpectUnlinked(pDstNode->InputPin(0));
    }
}

TEST_F(Link, AnOwnPoolOfTwoBlocksTheThirdBufferUntilOneComesBack)
{
    CFakeNode* pSrc = MakeNode("S", 0, 1);
    CFakeNode* pDst = MakeNode("D", 1, 0);
    // Two buffers of 64 bytes in a pool of the link; the flag is what makes the count a hard limit
    // that callers wait on.
    pDst->in.req = BufferReq{2, 64, BUFREQ_OWN_POOL};
    CTopoNode* pSrcNode = Add(pSrc);
    CTopoNode* pDstNode = Add(pDst);
    ASSERT_EQ(Connect(pSrcNode, 0, pDstNode, 0), 0);

    CDatBuf* pFirst = nullptr;
    CDatBuf* pSecond = nullptr;
    ASSERT_EQ(pDstNode->GetInputBuffer(0, &pFirst), 0);
    ASSERT_EQ(pSrcNode->GetOutputBuffer(0, &pSecond), 0); // both ends draw on the same pools
    // Written by the waiter and polled by the test thread, hence atomic; null means that no buffer
    // has arrived yet.
    std::atomic<CDatBuf*> pThird{nullptr};
    std::thread waiter([&] {
        CDatBuf* pBuf = nullptr;
        pDstNode->GetInputBuffer(0, &pBuf);
        pThird.store(pBuf);
    });
    // Gives the waiter time to reach the empty pool. It must still be without a buffer afterwards,
    // since both are held here.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pThird.load(), nullptr);
    // Kept for comparing addresses only. The second buffer is still out, so the one released next
    // is the only one the waiter can receive.
    CDatBuf* pReturned = pFirst;
    pFirst->Release();
    for (int i = 0; i < 2000 && pThird.load() == nullptr; ++i) std::this_thread::sleep_for(1ms);
    waiter.join();
    EXPECT_EQ(pThird.load(), pReturned);
    pThird.load()->Release();
    pSecond->Release();
}

TEST_F(Link, BadArgumentsAndPinsAlreadyLinked)
{
    CFakeNode* pSrc = MakeNode("S", 0, 2);
    CTopoNode* pSrcNode = Add(pSrc);
    CTopoNode* pB = Add(MakeNode("B", 1, 0));
    CTopoNode* pC = Add(MakeNode("C", 1, 0));
    // Never added to the topology, so its link fails with RES_FAIL, while a null node or a pin out
    // of range gives RES_INVALIDARG.
    CTopoNode unattached;
    EXPECT_EQ(Connect(pSrcNode, 2, pB, 0), RES_INVALIDARG);
    EXPECT_EQ(Connect(pSrcNode, -1, pB, 0), RES_INVALIDARG);
    EXPECT_EQ(Connect(pSrcNode, 0, pB, 1), RES_INVALIDARG);
    EXPECT_EQ(Connect(pSrcNode, 0, nullptr, 0), RES_INVALIDARG);
    EXPECT_EQ(Connect(&unattached, 0, pB, 0), RES_FAIL);
    EXPECT_EQ(Connect(nullptr, 0, pB, 0), RES_INVALIDARG);

    ASSERT_EQ(Connect(pSrcNode, 0, pB, 0), 0);
    // Neither end may be linked again: the old peer would still point back.
    EXPECT_EQ(Connect(pSrcNode, 0, pC, 0), RES_INVALIDARG);
    // Output 1 is free, so this refusal comes from B's input being taken; in the call before it
    // was the source's output that was in use.
    EXPECT_EQ(Connect(pSrcNode, 1, pB, 0), RES_INVALIDARG);
    EXPECT_EQ(pSrcNode->OutputPin(0).pPeer, pB);
    EXPECT_EQ(pB->InputPin(0).pPeer, pSrcNode);
    EXPECT_EQ(pB->InputPin(0).nPeerPin, 0);
    ExpectUnlinked(pSrcNode->OutputPin(1));
    ExpectUnlinked(pC->InputPin(0));

    // A non-null marker that is never dereferenced. It lets the null check below prove that a
    // failing GetOutputBuffer clears the caller's pointer.
    CDatBuf* pBuf = reinterpret_cast<CDatBuf*>(0x1);
    EXPECT_EQ(pSrcNode->GetOutputBuffer(0, nullptr), RES_NULLPOINTER);
    EXPECT_EQ(pSrcNode->GetOutputBuffer(2, &pBuf), RES_INVALIDARG);
    EXPECT_EQ(pBuf, nullptr);
    EXPECT_EQ(pSrcNode->GetOutputBuffer(1, &pBuf), RES_FAIL); // not linked, not started: no pools
    EXPECT_EQ(pB->GetInputBuffer(0, nullptr), RES_NULLPOINTER);
    EXPECT_EQ(pB->GetInputBuffer(1, &pBuf), RES_INVALIDARG);
    ASSERT_EQ(pSrcNode->GetOutputBuffer(0, &pBuf), 0);
    EXPECT_EQ(pBuf->GetLength(), 1024);
    pBuf->Release();
}

TEST_F(Link, UnlinkResetsBothEndsDestinationFirst)
{
    CFakeNode* pSrc = MakeNode("S", 0, 1);
    CFakeNode* pDst = MakeNode("D", 1, 0);
    CTopoNode* pSrcNode = Add(pSrc);
    CTopoNode* pDstNode = Add(pDst);
    ASSERT_EQ(Connect(pSrcNode, 0, pDstNode, 0), 0);
    ASSERT_NE(pDst->InputType(0), nullptr);
    CDatBlkAlloc* pBlkAlloc = pSrcNode->OutputPin(0).pBlkAlloc;
    // The extra reference keeps the allocator alive through the unlink, so that its count can be
    // read afterwards; a count of 1 is then the test's own.
    pBlkAlloc->AddRef();
    m_journal.Clear();

    EXPECT_EQ(pSrcNode->UnlinkAllOutputs(), 0);
    // Unlinking from the source side resets the destination too, and finishes it, type before
    // mode, before touching the source. The fault test below relies on this order.
    EXPECT_EQ(m_journal.Entries(), (std::vector<std::string>{"D.SetInputType(0,null)", "D.SetInputMode(0,0)",
                                                             "S.SetOutputType(0,null)", "S.SetOutputMode(0,0)"}));
    ExpectUnlinked(pSrcNode->OutputPin(0));
    ExpectUnlinked(pDstNode->InputPin(0));
    EXPECT_EQ(pDst->InputType(0), nullptr);
    EXPECT_EQ(pBlkAlloc->GetRefCount(), 1); // both pins let the link's pool go
    pBlkAlloc->Release();
    // The pins can be linked again.
    EXPECT_EQ(Connect(pSrcNode, 0, pDstNode, 0), 0);
}

// A node whose output side throws when it is reset.
class CThrowingNode : public CFakeNode {
public:
    using CFakeNode::CFakeNode;
    int32_t SetOutputType(int32_t nPin, const CParStrmType* pType) override
    {
        // Throws only when pin 0 is reset. Setting a real type still works, so the pin can be
        // linked, and pin 1 behaves normally.
        if (nPin == 0 && pType == nullptr) throw std::runtime_error("reset");
        return CFakeNode::SetOutputType(nPin, pType);
    }
};

TEST_F(Link, AFaultInOneUnlinkIsLoggedAtMost100TimesAndTheNextPinGoesOn)
{
    testkit::CDebugOutputCapture capture;
    CThrowingNode* pSrc = Own<CThrowingNode>("T", 0, 2, 0u, &m_journal);
    CTopoNode* pSrcNode = Add(pSrc);
    CTopoNode* pB = Add(MakeNode("B", 1, 0));
    CTopoNode* pC = Add(MakeNode("C", 1, 0));
    ASSERT_EQ(Connect(pSrcNode, 0, pB, 0), 0);
    ASSERT_EQ(Connect(pSrcNode, 1, pC, 0), 0);

    // The fault does not reach the caller: the result is still 0, and the loop has gone on to pin
    // 1.
    EXPECT_EQ(pSrcNode->UnlinkAllOutputs(), 0);
    ExpectUnlinked(pC->InputPin(0));
    ExpectUnlinked(pSrcNode->OutputPin(1));
    ExpectUnlinked(pB->InputPin(0)); // the destination side went first
    // The faulting pin stays linked, so every further call faults again.
    for (int i = 0; i < 120; ++i) pSrcNode->UnlinkAllOutputs();
    const std::string strAll = capture.Joined();
    size_t nLines = 0;
    // Counts occurrences in the joined output by resuming one character after the last hit. The
    // first call and the 120 repeats fault 121 times, of which 100 are logged.
    for (size_t nAt = strAll.find("CTopoNode::UnlinkAllOutputs except!"); nAt != std::string::npos;
         nAt = strAll.find("CTopoNode::UnlinkAllOutputs except!", nAt + 1))
        ++nLines;
    EXPECT_EQ(nLines, 100u);
}

} // namespace
