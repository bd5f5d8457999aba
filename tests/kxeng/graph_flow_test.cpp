// Moving buffers: push delivery and draining, pull requests with their retries and DBF_NODATA, stub pools of
// unconnected pins, and events sent upstream.
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/common/testkit.h"
#include "tests/kxeng/graph_test_nodes.h"

namespace {

using graphtest::GraphTest;
using testkit::CFakeNode;
using testkit::FakeBufInfo;

using testkit::CountOf;

// A ProcessInput that notes the memory block of every buffer it is given.
std::function<int32_t(int32_t, CDatBuf*)> RecordBlocks(std::set<const CDatBlk*>* pBlocks)
{
    return [pBlocks](int32_t, CDatBuf* pBuf) {
        CRefHolder<CDatBlk> blk;
        pBuf->GetDatBlk(blk.Put(), nullptr, nullptr);
        pBlocks->insert(blk.Get());
        return RES_OK;
    };
}

class Push : public GraphTest {
protected:
    // S -> M -> R, S a source with its own thread.
    void Build(int32_t nSinkOutputs = 0)
    {
        m_pS = MakeSource("S", 2);
        m_pM = MakeNode("M", 1, 1);
        m_pR = MakeNode("R", 1, nSinkOutputs);
        Chain({m_pS, m_pM, m_pR});
    }

    CFakeNode* m_pS = nullptr;
    CFakeNode* m_pM = nullptr;
    CFakeNode* m_pR = nullptr;
};

TEST_F(Push, DrainAsksForOutputUntilThereIsNoneAndOrsTheErrors)
{
    struct Case {
        const char* pszName;
        std::deque<int32_t> script;
        int32_t nSinkOutputs; // a sink output without pools fails its own drain
        size_t nDelivered;
        int32_t nResult;
    };
    const Case cases[] = {
        {"0, 0, 0, 3", {0, 0, 0, 3}, 0, 3, 0},
        {"more input needed", {0, 4}, 0, 1, 0},
        {"error after one", {0, RES_FAIL}, 0, 1, RES_FAIL},
        {"error at once", {RES_INVALIDARG}, 0, 0, RES_INVALIDARG},
        {"downstream drain fails", {0, 0, 3}, 1, 2, RES_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_topo.Init();
        m_parsers.clear();
        Build(c.nSinkOutputs);
        m_pM->outputScript = c.script;
        m_pM->nFillByte = 0x5a;
        m_journal.Clear();
        EXPECT_EQ(m_pS->Push(0, DBF_TSO, 77), c.nResult);
        ASSERT_EQ(m_pM->Received().size(), 1u);
        EXPECT_EQ(m_pM->Received()[0].nSeq, 77);
        EXPECT_EQ(m_pM->Received()[0].nFlags, DBF_TSO);
        std::vector<FakeBufInfo> got = m_pR->Received();
        ASSERT_EQ(got.size(), c.nDelivered);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].nSeq, static_cast<int64_t>(i + 1));
            ASSERT_EQ(got[i].data.size(), 1024u);
            EXPECT_EQ(got[i].data[0], 0x5a);
        }
        size_t nAsked = 0;
        for (const std::string& strEntry : m_journal.Entries()) nAsked += strEntry.rfind("M.ProcessOutput", 0) == 0;
        EXPECT_EQ(nAsked, c.script.size());
    }
}

TEST_F(Push, AChainRunsDepthFirst)
{
    CFakeNode* pS = MakeSource("S");
    CFakeNode* pA = MakeNode("A", 1, 1);
    CFakeNode* pB = MakeNode("B", 1, 1);
    Chain({pS, pA, pB, MakeNode("C", 1, 0)});
    pA->outputScript = {0, 0, 3};
    pB->outputScript = {0, 3, 0, 3};
    m_journal.Clear();
    ASSERT_EQ(pS->Push(0), 0);
    EXPECT_EQ(m_journal.Entries(),
              (std::vector<std::string>{"A.ProcessInput(0)", "A.ProcessOutput(0)=0", "B.ProcessInput(0)",
                                        "B.ProcessOutput(0)=0", "C.ProcessInput(0)", "B.ProcessOutput(0)=3",
                                        "A.ProcessOutput(0)=0", "B.ProcessInput(0)", "B.ProcessOutput(0)=0",
                                        "C.ProcessInput(0)", "B.ProcessOutput(0)=3", "A.ProcessOutput(0)=3"}));
}

TEST_F(Push, EveryBufferOfADrainGoesBackToTheLinksPool)
{
    // The link's pool holds one block and grows when empty: the drain must give each buffer back, delivered or
    // not, so that the one block carries all of them; a buffer kept would make the pool grow instead.
    CFakeNode* pS = MakeSource("S");
    CFakeNode* pM = MakeNode("M", 1, 1);
    CFakeNode* pR = MakeRenderer("R");
    Chain({pS, pM, pR});
    pM->outputScript = {0, 0, 3, 0, 0, 4};
    std::set<const CDatBlk*> blocks;
    pR->fnProcessInput = RecordBlocks(&blocks);
    ASSERT_EQ(m_topo.Start(), 0);
    ASSERT_EQ(pS->Push(0), 0);
    ASSERT_EQ(pS->Push(0), 0);
    EXPECT_EQ(pR->Received().size(), 4u);
    EXPECT_EQ(blocks.size(), 1u);
}

TEST_F(Push, OnlyPushOutputsAreDrainedAndThreadDrivenNodesNotAtAll)
{
    CFakeNode* pS = MakeSource("S", 2);
    CFakeNode* pM = MakeNode("M", 1, 2);
    CFakeNode* pPusher = MakeRenderer("P");
    CFakeNode* pPuller = MakeRenderer("Q");
    CFakeNode* pOwnThread = MakeNode("T", 1, 1, PARSER_FLAG_OWN_THREAD);
    pM->out.modeOffers = {LINK_MODE_PUSH, LINK_MODE_PULL};
    pM->out.acceptedModes = {LINK_MODE_PUSH, LINK_MODE_PULL};
    pPuller->in.modeOffers = {LINK_MODE_PULL};
    pPuller->in.acceptedModes = {LINK_MODE_PULL};
    CTopoNode* pSNode = Add(pS);
    CTopoNode* pMNode = Add(pM);
    ASSERT_EQ(Connect(pSNode, 0, pMNode, 0), 0);
    ASSERT_EQ(Connect(pMNode, 0, Add(pPusher), 0), 0);
    ASSERT_EQ(Connect(pMNode, 1, Add(pPuller), 0), 0);
    ASSERT_EQ(Connect(pSNode, 1, Add(pOwnThread), 0), 0);
    ASSERT_EQ(m_topo.Start(), 0);
    m_journal.Clear();

    ASSERT_EQ(pS->Push(0), 0);
    ASSERT_EQ(pS->Push(1), 0);
    EXPECT_EQ(m_journal.Entries(), (std::vector<std::string>{"M.ProcessInput(0)", "M.ProcessOutput(0)=3",
                                                             "T.ProcessInput(0)"}));
}

TEST_F(Push, ProducersOnTwoThreadsAreDrainedOneAtATime)
{
    CFakeNode* pS1 = MakeSource("S1");
    CFakeNode* pS2 = MakeSource("S2");
    CFakeNode* pM = MakeNode("M", 2, 1);
    CFakeNode* pR = MakeRenderer("R");
    CTopoNode* pMNode = Add(pM);
    ASSERT_EQ(Connect(Add(pS1), 0, pMNode, 0), 0);
    ASSERT_EQ(Connect(Add(pS2), 0, pMNode, 1), 0);
    ASSERT_EQ(Connect(pMNode, 0, Add(pR), 0), 0);
    // The node's input side runs on both threads at once and guards itself; its output side runs under the
    // node lock only.
    std::atomic<int> nPending{0};
    std::atomic<int> nInside{0};
    std::atomic<bool> bOverlap{false};
    pM->fnProcessInput = [&](int32_t, CDatBuf*) {
        ++nPending;
        return RES_OK;
    };
    pM->fnProcessOutput = [&](int32_t, CDatBuf*) {
        if (++nInside > 1) bOverlap = true;
        int32_t nRes = RES_NO_MORE_ITEMS;
        for (int nHave = nPending.load(); nHave > 0;)
            if (nPending.compare_exchange_weak(nHave, nHave - 1)) {
                nRes = RES_OK;
                break;
            }
        --nInside;
        return nRes;
    };
    ASSERT_EQ(m_topo.Start(), 0);
    constexpr int kPerThread = 2000;
    auto produce = [](CFakeNode* pSource) {
        for (int i = 0; i < kPerThread; ++i) pSource->Push(0, 0, i);
    };
    std::thread first(produce, pS1);
    std::thread second(produce, pS2);
    first.join();
    second.join();
    EXPECT_FALSE(bOverlap.load());
    EXPECT_EQ(nPending.load(), 0);
    EXPECT_EQ(pR->Received().size(), 2u * kPerThread);
}

TEST_F(Push, DeliveryResultsForUnlinkedAndBadPins)
{
    CFakeNode* pS = MakeSource("S", 2);
    CTopoNode* pSNode = Add(pS);
    CTopoNode* pMNode = Add(MakeNode("M", 1, 1));
    ASSERT_EQ(Connect(pSNode, 0, pMNode, 0), 0);
    // Before start the unconnected output has no pools; M's output neither, so its drain fails.
    EXPECT_EQ(pS->Push(1), RES_FAIL);
    EXPECT_EQ(pS->Push(0), RES_FAIL);
    ASSERT_EQ(m_topo.Start(), 0);
    EXPECT_EQ(pS->Push(0), 0);
    // An unlinked output drops the buffer; the caller keeps its reference.
    CDatBuf* pBuf = nullptr;
    ASSERT_EQ(pSNode->GetOutputBuffer(1, &pBuf), 0);
    EXPECT_EQ(pSNode->DeliverOutput(1, pBuf), 0);
    EXPECT_EQ(pSNode->DeliverOutput(2, pBuf), RES_FAIL);
    EXPECT_EQ(pSNode->DeliverOutput(-1, pBuf), RES_FAIL);
    EXPECT_EQ(pBuf->GetRefCount(), 1);
    pBuf->Release();
}

class Pull : public GraphTest {
protected:
    // J -> M -> R, all linked in pull mode.
    void Build()
    {
        m_pJ = MakeNode("J", 0, 1);
        m_pM = MakeNode("M", 1, 1);
        m_pR = MakeRenderer("R");
        for (testkit::FakeSide* pSide : {&m_pJ->out, &m_pM->in, &m_pM->out, &m_pR->in}) {
            pSide->modeOffers = {LINK_MODE_PULL};
            pSide->acceptedModes = {LINK_MODE_PULL};
        }
        std::vector<CTopoNode*> nodes = Chain({m_pJ, m_pM, m_pR});
        m_pMNode = nodes[1];
        m_pRNode = nodes[2];
    }

    CFakeNode* m_pJ = nullptr;
    CFakeNode* m_pM = nullptr;
    CFakeNode* m_pR = nullptr;
    CTopoNode* m_pMNode = nullptr;
    CTopoNode* m_pRNode = nullptr;
};

TEST_F(Pull, RetriesWhileMoreInputIsNeededAndStopsWhenNoInputDelivers)
{
    struct Case {
        const char* pszName;
        std::deque<int32_t> midScript;
        int32_t nMidDefault;
        std::deque<int32_t> upScript;
        int32_t nResult;
        size_t nMidInputs; // buffers the middle node was given
        size_t nUpCalls;   // ProcessOutput calls upstream
    };
    const Case cases[] = {
        {"output at once", {0}, 3, {}, 0, 0, 0},
        {"one retry", {4, 0}, 3, {0}, 0, 1, 1},
        {"two retries", {4, 4, 0}, 3, {0, 0}, 0, 2, 2},
        {"no input delivers", {}, 4, {0, 0}, RES_NO_MORE_ITEMS, 2, 3},
        {"error", {RES_FAIL}, 3, {}, RES_FAIL, 0, 0},
        {"upstream error ends the pull as no input", {4}, 4, {RES_INVALIDARG}, RES_NO_MORE_ITEMS, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_topo.Init();
        m_parsers.clear();
        Build();
        m_pM->outputScript = c.midScript;
        m_pM->nOutputDefault = c.nMidDefault;
        m_pJ->outputScript = c.upScript;
        m_journal.Clear();
        FakeBufInfo info;
        EXPECT_EQ(m_pR->Pull(0, DBF_TSO, &info), c.nResult);
        std::vector<FakeBufInfo> inputs = m_pM->Received();
        ASSERT_EQ(inputs.size(), c.nMidInputs);
        for (size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_EQ(inputs[i].nSeq, static_cast<int64_t>(i + 1)); // produced by J
            EXPECT_NE(inputs[i].nFlags & DBF_TSO, 0u);              // the request's attributes went down
        }
        size_t nUpCalls = 0;
        for (const std::string& strEntry : m_journal.Entries())
            nUpCalls += strEntry.rfind("J.ProcessOutput", 0) == 0 ? 1 : 0;
        EXPECT_EQ(nUpCalls, c.nUpCalls);
        if (c.nResult == RES_OK) {
            EXPECT_EQ(info.nSeq, 1); // M's first output went into R's request
        }
    }
}

TEST_F(Pull, NoDataFromUpstreamReachesTheRequester)
{
    Build();
    m_pM->nOutputDefault = RES_NEED_INPUT;
    m_pJ->fnProcessOutput = [](int32_t, CDatBuf* pBuf) {
        pBuf->AddFlags(DBF_NODATA);
        return RES_NO_MORE_ITEMS;
    };
    FakeBufInfo info;
    EXPECT_EQ(m_pR->Pull(0, DBF_TSO, &info), RES_NO_MORE_ITEMS);
    EXPECT_EQ(info.nFlags, DBF_TSO | DBF_NODATA);
    EXPECT_TRUE(m_pM->Received().empty());
}

TEST_F(Pull, RefusedRequests)
{
    Build();
    CDatBuf* pReq = nullptr;
    ASSERT_EQ(m_pRNode->GetInputBuffer(0, &pReq), 0);
    EXPECT_EQ(m_pRNode->PullInput(1, pReq, 0), RES_FAIL);
    EXPECT_EQ(m_pMNode->PullOutput(nullptr, 0), RES_FAIL);
    EXPECT_EQ(m_pMNode->PullOutput(pReq, 1), RES_FAIL);
    // A push link cannot be pulled.
    CFakeNode* pS = MakeSource("S");
    CTopoNode* pT = Add(MakeRenderer("T"));
    ASSERT_EQ(Connect(Add(pS), 0, pT, 0), 0);
    CDatBuf* pOther = nullptr;
    ASSERT_EQ(pT->GetInputBuffer(0, &pOther), 0);
    EXPECT_EQ(pT->PullInput(0, pOther, 0), RES_FAIL);
    pOther->Release();
    pReq->Release();
}

TEST_F(Pull, EveryRequestOfAPullGoesBackToItsPool)
{
    // As for the drain: the one block of M's input pool serves the request of every pull.
    Build();
    m_pM->outputScript = {4, 0, 4, 0, 4, 0};
    m_pJ->nOutputDefault = 0;
    std::set<const CDatBlk*> blocks;
    m_pM->fnProcessInput = RecordBlocks(&blocks);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(m_pR->Pull(0), 0);
    EXPECT_EQ(m_pM->Received().size(), 3u);
    EXPECT_EQ(blocks.size(), 1u);
}

TEST_F(Pull, APullTakesNothingFromAPushLinkedInputsPool)
{
    // M2 is pulled on its output and fed by J2 (pull) and S (push). S's link has a pool of its own that waits when
    // empty, and its one buffer is out: a pull through M2 that asked that pool for a request would wait for ever.
    CFakeNode* pS = MakeSource("S");
    CFakeNode* pM2 = MakeNode("M2", 2, 1);
    CFakeNode* pR2 = MakeRenderer("R2");
    for (testkit::FakeSide* pSide : {&pM2->out, &pR2->in}) {
        pSide->modeOffers = {LINK_MODE_PULL};
        pSide->acceptedModes = {LINK_MODE_PULL};
    }
    pM2->in.modeOffers = {LINK_MODE_PULL, LINK_MODE_PUSH};
    pM2->in.acceptedModes = {LINK_MODE_PULL, LINK_MODE_PUSH};
    pS->out.req = BufferReq{1, 64, BUFREQ_OWN_POOL};
    CFakeNode* pJ2 = MakeNode("J2", 0, 1);
    pJ2->out.modeOffers = {LINK_MODE_PULL};
    pJ2->out.acceptedModes = {LINK_MODE_PULL};
    pJ2->nOutputDefault = 0;
    CTopoNode* pM2Node = Add(pM2);
    CTopoNode* pSNode = Add(pS);
    ASSERT_EQ(Connect(pM2Node, 0, Add(pR2), 0), 0);
    ASSERT_EQ(Connect(Add(pJ2), 0, pM2Node, 0), 0);
    ASSERT_EQ(Connect(pSNode, 0, pM2Node, 1, LINK_MODE_PUSH), 0);
    ASSERT_EQ(pM2Node->InputPin(1).nMode, LINK_MODE_PUSH);
    CDatBuf* pHeld = nullptr;
    ASSERT_EQ(pSNode->GetOutputBuffer(0, &pHeld), 0);
    pM2->outputScript = {4, 0};
    std::atomic<bool> bDone{false};
    std::thread puller([&] {
        EXPECT_EQ(pR2->Pull(0), 0);
        bDone.store(true);
    });
    // A pull that waits on no pool ends in milliseconds; 5 s leaves room for a machine with every core busy.
    for (int i = 0; i < 5000 && !bDone.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(bDone.load()) << "the pull waited on the push link's pool";
    pHeld->Release(); // lets a waiting pull go, so that the thread ends either way
    puller.join();
    ASSERT_EQ(pM2->Received().size(), 1u);
    EXPECT_EQ(pM2->Received()[0].nPin, 0);
}

TEST_F(Pull, OnlyAPullLinkIsPulled)
{
    // S pushes into P; T's input and V's output are left unlinked. None of these pins may be pulled from, started
    // (stubbed pools, mode 0) or not (no pools), and no node is asked for output or given input.
    CFakeNode* pS = MakeSource("S");
    CFakeNode* pP = MakeRenderer("P");
    CFakeNode* pT = MakeRenderer("T");
    CFakeNode* pV = MakeNode("V", 0, 1);
    pS->nOutputDefault = 0;
    pV->nOutputDefault = 0;
    CTopoNode* pSNode = Add(pS);
    CTopoNode* pPNode = Add(pP);
    CTopoNode* pTNode = Add(pT);
    CTopoNode* pVNode = Add(pV);
    ASSERT_EQ(Connect(pSNode, 0, pPNode, 0), 0);
    ASSERT_EQ(pPNode->InputPin(0).nMode, LINK_MODE_PUSH);
    for (bool bStarted : {false, true}) {
        SCOPED_TRACE(bStarted ? "started" : "not started");
        if (bStarted) {
            ASSERT_EQ(m_topo.Start(), 0);
            // Reached by no source, so stubbed by hand.
            ASSERT_EQ(pTNode->StartParser(), 0);
            ASSERT_EQ(pVNode->StartParser(), 0);
        }
        m_journal.Clear();
        CDatBuf* pReq = nullptr;
        ASSERT_TRUE(CDatBuf::Create(&pReq));
        EXPECT_EQ(pPNode->PullInput(0, pReq, 1), RES_FAIL) << "push-linked input";
        EXPECT_EQ(pSNode->PullOutput(pReq, 0), RES_FAIL) << "push-linked output";
        EXPECT_EQ(pTNode->PullInput(0, pReq, 1), RES_FAIL) << "unlinked input";
        EXPECT_EQ(pVNode->PullOutput(pReq, 0), RES_FAIL) << "unlinked output";
        pReq->Release();
        for (const std::string& strEntry : m_journal.Entries())
            EXPECT_EQ(strEntry.find(".Process"), std::string::npos) << strEntry;
    }
}

class Stub : public GraphTest {};

TEST_F(Stub, EachUnconnectedPinIsStubbedAndLoggedOnceAcrossStarts)
{
    testkit::CDebugOutputCapture capture;
    CFakeNode* pS = MakeSource("S");
    CFakeNode* pM = MakeNode("M", 2, 3);
    pM->in.req = BufferReq{4, 0, 0}; // a stubbed input of 0 bytes
    CFakeNode* pUnreached = MakeNode("U", 1, 1);
    CTopoNode* pMNode = Add(pM);
    CTopoNode* pUNode = Add(pUnreached);
    ASSERT_EQ(Connect(Add(pS), 0, pMNode, 0), 0);
    ASSERT_EQ(Connect(pMNode, 1, Add(MakeRenderer("R")), 0), 0);
    // A failing requirement is ignored for stubs: the zeroed record counts, so the outputs get 0 bytes.
    pM->out.nReqResult = RES_FAIL;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(m_topo.Start(), 0);
        ASSERT_EQ(m_topo.Stop(), 0);
    }
    const std::string strAll = capture.Joined();
    EXPECT_EQ(CountOf(strAll, "[INFO] TopoNode: Stub Unconnected Output [M] [0]\n"), 1u);
    EXPECT_EQ(CountOf(strAll, "[INFO] TopoNode: Stub Unconnected Output [M] [2]\n"), 1u);
    EXPECT_EQ(CountOf(strAll, "[INFO] TopoNode: Stub Unconnected Input [M] [1]\n"), 1u);
    EXPECT_EQ(CountOf(strAll, "TopoNode: Stub"), 3u);

    // Stubbed pins hand out buffers: the shared descriptor pool and blocks of the reported size, 0 here.
    EXPECT_EQ(pMNode->OutputPin(2).pBufAlloc, m_topo.GetCtx()->GetBufPool());
    EXPECT_EQ(pMNode->OutputPin(2).nMode, LINK_MODE_NONE);
    for (auto get : {&CTopoNode::GetOutputBuffer, &CTopoNode::GetInputBuffer}) {
        CDatBuf* pBuf = nullptr;
        ASSERT_EQ((pMNode->*get)(get == &CTopoNode::GetOutputBuffer ? 2 : 1, &pBuf), 0);
        EXPECT_EQ(pBuf->GetCapacity(), 0);
        EXPECT_EQ(pBuf->GetLength(), 0);
        pBuf->Release();
    }
    // A node no source reaches is never started, so its pins stay without pools.
    EXPECT_EQ(pUNode->OutputPin(0).pBlkAlloc, nullptr);
    EXPECT_EQ(m_journal.Callers("StartParser").size(), 3 * 3u);
}

TEST_F(Stub, StubPoolSizeComesFromTheRequirement)
{
    CFakeNode* pS = MakeSource("S", 2);
    pS->out.req = BufferReq{1, 3840, 0};
    CTopoNode* pSNode = Add(pS);
    ASSERT_EQ(Connect(pSNode, 0, Add(MakeRenderer("R")), 0), 0);
    ASSERT_EQ(m_topo.Start(), 0);
    CDatBuf* pBuf = nullptr;
    ASSERT_EQ(pSNode->GetOutputBuffer(1, &pBuf), 0);
    EXPECT_EQ(pBuf->GetLength(), 3840);
    pBuf->Release();
}

// A topology that was never initialised has no shared descriptor pool: a started node's unconnected pins get a
// memory pool only, and such a pin hands out no buffer.
TEST(StubWithoutInit, APinWithItsMemoryPoolOnlyHandsOutNothing)
{
    CTopo topo;
    CFakeNode node("M", 1, 1);
    CTopoNode* pNode = topo.AddNode(&node);
    ASSERT_NE(pNode, nullptr);
    ASSERT_EQ(pNode->StartParser(), 0);
    ASSERT_EQ(pNode->OutputPin(0).pBufAlloc, nullptr);
    ASSERT_NE(pNode->OutputPin(0).pBlkAlloc, nullptr);
    CDatBuf* pBuf = reinterpret_cast<CDatBuf*>(0x1);
    EXPECT_EQ(pNode->GetOutputBuffer(0, &pBuf), RES_FAIL);
    EXPECT_EQ(pBuf, nullptr);
    pBuf = reinterpret_cast<CDatBuf*>(0x1);
    EXPECT_EQ(pNode->GetInputBuffer(0, &pBuf), RES_FAIL);
    EXPECT_EQ(pBuf, nullptr);
    // A delivery still reaches the parser; its drain fails on the output without a descriptor pool.
    CDatBuf* pIn = nullptr;
    ASSERT_TRUE(CDatBuf::Create(&pIn));
    node.outputScript = {0};
    EXPECT_EQ(pNode->Deliver(0, pIn), RES_FAIL);
    EXPECT_EQ(node.Received().size(), 1u);
    pIn->Release();
}

class Events : public GraphTest {};

TEST_F(Events, TravelUpstreamUntilANodeAnswers)
{
    CFakeNode* pS = MakeSource("S", 2);
    pS->bAnswerEvents = true;
    pS->nEventResult = 5;
    CTopoNode* pSNode = Add(pS);
    CTopoNode* pMNode = Add(MakeNode("M", 2, 1));
    CTopoNode* pRNode = Add(MakeRenderer("R"));
    ASSERT_EQ(Connect(pSNode, 1, pMNode, 0), 0);
    ASSERT_EQ(Connect(pMNode, 0, pRNode, 0), 0);
    m_journal.Clear();
    // M passes it up both inputs: 5 from S, -1 from the unlinked one.
    EXPECT_EQ(pRNode->SendEventUpstream(0, 1, 2, 3), 5 | RES_FAIL);
    EXPECT_EQ(m_journal.Entries(), (std::vector<std::string>{"M.OnEvent(0,1,2,3)", "S.OnEvent(1,1,2,3)"}));
    EXPECT_EQ(pMNode->SendEventUpstream(0, 4, 5, 6), 5);
    EXPECT_EQ(pMNode->SendEventUpstream(1, 4, 5, 6), RES_FAIL);
    EXPECT_EQ(pMNode->SendEventUpstream(2, 4, 5, 6), RES_INVALIDARG);
}

} // namespace
