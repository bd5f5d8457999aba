// Tearing a graph down while its parsers live on, or while it still runs: no parser may keep a pointer into a
// topology that is gone, and no node thread may reach graph nodes that are deleted.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "comp/libKXEng/base/sys_thread.h"
#include "comp/libKXEng/graph/push_src_parser_base.h"
#include "comp/libKXEng/graph/topo.h"
#include "tests/common/fake_node.h"

namespace {

using testkit::CFakeNode;

// Takes graphs apart in different orders and checks that neither side is left holding the other.
// The parsers are owned outside the topology, by smart pointers or as locals, so each test decides
// which goes first. Whenever the topology lets go, through Uninit or its destructor, a parser's
// owner and notify pointers must both be null, which is what this helper checks. When a parser
// goes first, it has to leave the registry of the context. The last test does this with a live
// source thread, which must have ended before the graph nodes it delivers through are deleted.
void ExpectDetached(const CParserBase& parser)
{
    EXPECT_EQ(parser.GetOwner(), nullptr);
    EXPECT_EQ(parser.GetNotify(), nullptr);
}

TEST(GraphTeardown, ParsersOutliveTheirTopologyDetached)
{
    struct Case {
        const char* pszName;
        bool bUninitFirst;
        bool bStarted;
    };
    const Case cases[] = {
        {"Uninit, then the topology goes", true, false},
        {"the topology goes without Uninit", false, false},
        {"a started topology goes without Stop or Uninit", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto pSource = std::make_unique<CFakeNode>("S", 0, 1, PARSER_FLAG_SOURCE | PARSER_FLAG_OWN_THREAD);
        auto pSink = std::make_unique<CFakeNode>("R", 1, 0, PARSER_FLAG_RENDERER);
        auto pTopo = std::make_unique<CTopo>();
        ASSERT_EQ(pTopo->Init(), 0);
        CTopoNode* pSourceNode = pTopo->AddNode(pSource.get());
        ASSERT_EQ(pTopo->ConnectPin0(pSourceNode, pTopo->AddNode(pSink.get()), nullptr, 0), 0);
        if (c.bStarted) {
            ASSERT_EQ(pTopo->Start(), 0);
        }
        if (c.bUninitFirst) {
            // Uninit leaves the topology object and its context in place, so the registry can
            // still be asked whether it has forgotten the source. In this case the destructor
            // later runs on a topology that is already empty.
            EXPECT_EQ(pTopo->Uninit(), 0);
            ExpectDetached(*pSource);
            EXPECT_FALSE(pTopo->GetCtx()->IsRegistered(pSource.get()));
        }
        // In the started case nobody has called Stop, so the destructor itself has to stop the
        // graph before it detaches the parsers.
        pTopo.reset();
        ExpectDetached(*pSource);
        ExpectDetached(*pSink);
        if (c.bStarted) {
            // The graph was stopped before it went.
            auto calls = pSink->Calls();
            EXPECT_NE(std::find(calls.begin(), calls.end(), "R.StopParser"), calls.end());
        }
        // Destroying the parsers now reaches nothing of the topology (the sanitizer build checks).
        pSource.reset();
        pSink.reset();
    }
}

TEST(GraphTeardown, ATopologyGoingAfterItsParsersTouchesNoneOfThem)
{
    // The product topology deletes its nodes before the generic topology goes.
    auto pTopo = std::make_unique<CTopo>();
    ASSERT_EQ(pTopo->Init(), 0);
    auto pA = std::make_unique<CFakeNode>("A", 1, 1);
    auto pB = std::make_unique<CFakeNode>("B", 1, 1);
    // The two AddNode calls are arguments of one call, so C++ does not fix which runs first.
    // Nothing here may therefore depend on the ids of A and B.
    ASSERT_EQ(pTopo->ConnectPin0(pTopo->AddNode(pA.get()), pTopo->AddNode(pB.get()), nullptr, 0), 0);
    // A parser removes itself from the context when it is destroyed, and only itself: B must still
    // be registered afterwards.
    pA.reset();
    EXPECT_TRUE(pTopo->GetCtx()->IsRegistered(pB.get()));
    pB.reset();
    EXPECT_FALSE(pTopo->GetCtx()->IsRegistered(pB.get()));
    pTopo.reset();
}

TEST(GraphTeardown, UninitAndInitGiveTheSameIdsAgain)
{
    CTopo topo;
    CFakeNode a("A", 1, 1);
    CFakeNode b("B", 1, 1);
    // The second round calls Init with no Uninit before it. The ids must start at 0 again instead
    // of going on with 2 and 3, although the parsers are the same objects.
    for (int nRound = 0; nRound < 2; ++nRound) {
        SCOPED_TRACE(nRound);
        ASSERT_EQ(topo.Init(), 0);
        topo.AddNode(&a);
        topo.AddNode(&b);
        EXPECT_EQ(a.GetId(), 0);
        EXPECT_EQ(b.GetId(), 1);
        EXPECT_TRUE(topo.GetCtx()->IsRegistered(&a));
    }
    EXPECT_EQ(topo.Uninit(), 0);
    EXPECT_FALSE(topo.GetCtx()->IsRegistered(&a));
    ExpectDetached(a);
}

// A push source whose own thread delivers buffers without pause until it is stopped.
class CBusySource : public CPushSrcParserBase, private CSysThread {
public:
    CBusySource() : CPushSrcParserBase("BusySrc") {}
    // The thread uses members of this class, which are gone once the base destructors run, so
    // stopping it has to happen here.
    ~CBusySource() override { StopThread(); }
    int32_t GetOutputType(int32_t, int32_t nIndex, CParStrmType** ppType) override
    {
        if (nIndex != 0) return RES_NO_MORE_ITEMS;
        *ppType = testkit::FakeType{}.Create();
        return RES_OK;
    }
    int32_t SetOutputType(int32_t, const CParStrmType*) override { return RES_OK; }
    int32_t GetOutputBufferReq(int32_t, BufferReq* pReq) override
    {
        *pReq = BufferReq{4, 64, 0};
        return RES_OK;
    }
    int32_t AfterStartParser() override
    {
        // Cleared before the thread starts. After an earlier stop the flag is still true, and the
        // loop would end without delivering anything.
        m_bStop = false;
        return StartThread() == 0 ? RES_OK : RES_FAIL;
    }
    int32_t BeforeStopParser() override
    {
        // The flag has to be set before StopThread, since the loop leaves only when it sees it.
        // Doing this in the first stop pass means that no buffer is on its way when the nodes get
        // StopParser.
        m_bStop = true;
        StopThread();
        return RES_OK;
    }

    std::atomic<int> m_nDelivered{0};
    std::atomic<bool> m_bRunning{false};

private:
    DWORD SysThreadProc() override
    {
        m_bRunning = true;
        while (!m_bStop) {
            CDatBuf* pBuf = nullptr;
            // When no buffer is to be had, the loop yields and tries again, which also brings it
            // back to the stop flag.
            if (GetOutputBuffer(0, &pBuf) == RES_OK) {
                // Reads the graph node pointer on every delivery, so that node has to exist until
                // the thread has ended.
                GetNotify()->DeliverOutput(0, pBuf);
                pBuf->Release();
                // Counted after the delivery has returned, so a count of 20 stands for 20
                // completed deliveries.
                ++m_nDelivered;
            }
            std::this_thread::yield();
        }
        m_bRunning = false;
        return 0;
    }

    std::atomic<bool> m_bStop{false};
};

TEST(GraphTeardown, DestroyingARunningTopologyStopsItsSourceThreadsFirst)
{
    auto pSource = std::make_unique<CBusySource>();
    auto pSink = std::make_unique<CFakeNode>("R", 1, 0, PARSER_FLAG_RENDERER);
    auto pTopo = std::make_unique<CTopo>();
    ASSERT_EQ(pTopo->Init(), 0);
    ASSERT_EQ(pTopo->ConnectPin0(pTopo->AddNode(pSource.get()), pTopo->AddNode(pSink.get()), nullptr, 0), 0);
    ASSERT_EQ(pTopo->Start(), 0);
    while (pSource->m_nDelivered < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Destroyed while the source is still pushing and without a call to Stop. The destructor must
    // run the stop passes first, because BeforeStopParser is what ends the thread.
    pTopo.reset();
    EXPECT_FALSE(pSource->m_bRunning.load());
    const size_t nReceived = pSink->Received().size();
    // At least 20 and not exactly 20, because the source goes on delivering between the end of the
    // wait and the stop.
    EXPECT_GE(nReceived, 20u);
    ExpectDetached(*pSource);
    pSource.reset();
    pSink.reset();
}

} // namespace
