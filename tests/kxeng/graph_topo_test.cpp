// The generic topology: the start order from the sources, the three start passes and their rollbacks, the
// stop passes, and tearing a graph down.
#include <gtest/gtest.h>

#include "tests/kxeng/graph_test_nodes.h"

namespace {

using graphtest::GraphTest;
using testkit::CFakeNode;
using Names = std::vector<std::string>;

// Runs the generic topology with fake nodes and compares the calls they wrote into the shared
// journal with the expected order. Start makes three full passes over the nodes reachable from the
// sources, each node coming after the nodes it feeds, and Stop makes three passes the other way
// round. A failing start undoes just the passes a node went through, while a failing stop carries
// on to the end. Since one journal serves a whole test, it is cleared right before the step under
// examination. The remaining tests cover restarts, Init and Uninit on a running graph, the
// reference renderer and the registration of parsers.
class Topo : public GraphTest {};

TEST_F(Topo, StartOrderPutsEveryNodeAfterTheNodesItFeeds)
{
    struct Case {
        const char* pszName;
        Names sources; // added in this order, besides the other nodes
        std::vector<std::pair<std::string, std::string>> links; // in link order; a node uses its next free pins
        Names order;
    };
    // The orders match a walk from each source along its outputs that lists a node once everything
    // it feeds is listed. In the diamond, S leads to A and A to C, giving C, A; then B, whose
    // target is already listed, and at last S.
    const Case cases[] = {
        {"two sources into one node", {"S1", "S2"}, {{"S1", "M"}, {"S2", "M"}, {"M", "R"}}, {"R", "M", "S1", "S2"}},
        {"diamond", {"S"}, {{"S", "A"}, {"S", "B"}, {"A", "C"}, {"B", "C"}}, {"C", "A", "B", "S"}},
        {"second source feeds the first's chain lower down", {"S1", "S2"}, {{"S1", "A"}, {"A", "B"}, {"S2", "B"}},
         {"B", "A", "S1", "S2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Init drops the graph nodes of the previous case before the parsers they refer to are
        // destroyed on the next line.
        m_topo.Init();
        m_parsers.clear();
        m_journal.Clear();
        std::map<std::string, CTopoNode*> nodes;
        // A missing entry starts at 0, so the first link of a node uses pin 0 and the next one pin
        // 1. In the diamond, S reaches A from output 0 and B from output 1.
        std::map<std::string, int32_t> nextOut, nextIn;
        auto node = [&](const std::string& strName) {
            if (nodes.count(strName) == 0) {
                bool bSource = std::find(c.sources.begin(), c.sources.end(), strName) != c.sources.end();
                // Three pins on each side cover the busiest node of the table. Sources have to
                // come from MakeSource, since the start order is built from nodes that carry the
                // source flag.
                nodes[strName] = Add(bSource ? MakeSource(strName, 3) : MakeNode(strName, 3, 3));
            }
            return nodes[strName];
        };
        // Sources are added before the links are made, so the order they are listed in, and not
        // the order of their links, decides which one is walked first.
        for (const std::string& strSource : c.sources) node(strSource);
        for (const auto& link : c.links)
            ASSERT_EQ(Connect(node(link.first), nextOut[link.first]++, node(link.second), nextIn[link.second]++), 0);
        // A node linked to nothing, and one fed by nothing: neither is reached from a source.
        CTopoNode* pLoose = Add(MakeNode("X", 1, 1));
        ASSERT_EQ(Connect(pLoose, 0, Add(MakeNode("Y", 1, 1)), 0), 0);

        ASSERT_EQ(m_topo.Start(), 0);
        EXPECT_EQ(m_journal.Callers("BeforeStartParser"), c.order);
        EXPECT_EQ(m_journal.Callers("StartParser"), c.order);
        EXPECT_EQ(m_journal.Callers("AfterStartParser"), c.order);
        EXPECT_TRUE(m_topo.IsRunning());
        EXPECT_TRUE(nodes[c.order[0]]->IsRunning());
        EXPECT_FALSE(pLoose->IsRunning());
        ASSERT_EQ(m_topo.Stop(), 0);
        // Stopping begins at the sources, so a node stops producing before the nodes that take its
        // data are stopped.
        Names reversed(c.order.rbegin(), c.order.rend());
        for (const char* pszStep : {"BeforeStopParser", "StopParser", "AfterStopParser"})
            EXPECT_EQ(m_journal.Callers(pszStep), reversed) << pszStep;
        EXPECT_FALSE(m_topo.IsRunning());
        EXPECT_FALSE(nodes[c.order[0]]->IsRunning());
    }
}

TEST_F(Topo, AFailedStartPassIsRolledBack)
{
    // S -> M -> R: the start order is R, M, S.
    struct Case {
        const char* pszName;
        const char* pszFailing; // operation
        const char* pszNode;    // that fails it
        Names calls;            // every start and stop call, in order
    };
    // The undo mirrors how far each node got. AfterStopParser goes to nodes that passed
    // BeforeStartParser, StopParser to those that passed StartParser, and BeforeStopParser to
    // those that passed AfterStartParser. If S fails StartParser, R and M get StopParser, but all
    // three get AfterStopParser. The failing step itself is not undone, and the undo runs in start
    // order, R first, unlike a normal Stop.
    const Case cases[] = {
        {"before-start of the second node", "BeforeStartParser", "M",
         {"R.BeforeStartParser", "M.BeforeStartParser", "R.AfterStopParser"}},
        {"before-start of the first node", "BeforeStartParser", "R", {"R.BeforeStartParser"}},
        {"start of the third node", "StartParser", "S",
         {"R.BeforeStartParser", "M.BeforeStartParser", "S.BeforeStartParser", "R.StartParser", "M.StartParser",
          "S.StartParser", "R.StopParser", "M.StopParser", "R.AfterStopParser", "M.AfterStopParser",
          "S.AfterStopParser"}},
        {"after-start of the second node", "AfterStartParser", "M",
         {"R.BeforeStartParser", "M.BeforeStartParser", "S.BeforeStartParser", "R.StartParser", "M.StartParser",
          "S.StartParser", "R.AfterStartParser", "M.AfterStartParser", "R.BeforeStopParser", "R.StopParser",
          "M.StopParser", "S.StopParser", "R.AfterStopParser", "M.AfterStopParser", "S.AfterStopParser"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_topo.Init();
        m_parsers.clear();
        CFakeNode* pS = MakeSource("S");
        CFakeNode* pM = MakeNode("M", 1, 1);
        CFakeNode* pR = MakeRenderer("R");
        CTopoNode* pSNode = Add(pS);
        CTopoNode* pMNode = Add(pM);
        CTopoNode* pRNode = Add(pR);
        ASSERT_EQ(Connect(pSNode, 0, pMNode, 0), 0);
        ASSERT_EQ(Connect(pMNode, 0, pRNode, 0), 0);
        CFakeNode* pFailing = std::string(c.pszNode) == "S" ? pS : std::string(c.pszNode) == "M" ? pM : pR;
        // The fake returns this code from the chosen step, and Start must hand the same code to
        // its caller.
        pFailing->hookResults[c.pszFailing] = 0x80010002;
        m_journal.Clear();

        EXPECT_EQ(m_topo.Start(), 0x80010002);
        Names calls;
        // Other operations are journalled too; only the start and stop steps have "Parser" in
        // their names.
        for (const std::string& strEntry : m_journal.Entries())
            if (strEntry.find("Parser") != std::string::npos) calls.push_back(strEntry);
        EXPECT_EQ(calls, c.calls);
        EXPECT_FALSE(m_topo.IsRunning());
        for (CTopoNode* pNode : {pSNode, pMNode, pRNode}) EXPECT_FALSE(pNode->IsRunning());
        // Not running: Stop does nothing.
        m_journal.Clear();
        EXPECT_EQ(m_topo.Stop(), 0);
        EXPECT_TRUE(m_journal.Entries().empty());
    }
}

TEST_F(Topo, AFailingStopStepStillRunsEveryPassAndReports0x80000005)
{
    CFakeNode* pS = MakeSource("S");
    CFakeNode* pR = MakeRenderer("R");
    ASSERT_EQ(Connect(Add(pS), 0, Add(pR), 0), 0);
    pS->hookResults["BeforeStopParser"] = RES_FAIL;
    ASSERT_EQ(m_topo.Start(), 0);
    m_journal.Clear();
    // Stop reports its own code, not the RES_FAIL of the step, whereas Start passes on the code of
    // the step that failed. The graph counts as stopped all the same.
    EXPECT_EQ(m_topo.Stop(), RES_STOP_ENGINE);
    EXPECT_EQ(m_journal.Entries(), (Names{"S.BeforeStopParser", "R.BeforeStopParser", "S.StopParser", "R.StopParser",
                                          "S.AfterStopParser", "R.AfterStopParser"}));
    EXPECT_FALSE(m_topo.IsRunning());
}

TEST_F(Topo, StopRunsOverTheNodesThatWereStarted)
{
    CFakeNode* pS = MakeSource("S", 2);
    CTopoNode* pSNode = Add(pS);
    ASSERT_EQ(Connect(pSNode, 0, Add(MakeRenderer("R")), 0), 0);
    ASSERT_EQ(m_topo.Start(), 0);
    // Linked after the start: it was never started, so it is not stopped either.
    ASSERT_EQ(Connect(pSNode, 1, Add(MakeRenderer("Late")), 0), 0);
    m_journal.Clear();
    EXPECT_EQ(m_topo.Stop(), 0);
    // Stop works from the list made at Start and not from the present links, so "Late" must not
    // show up even though it is now reachable from S.
    EXPECT_EQ(m_journal.Callers("StopParser"), (Names{"S", "R"}));
}

TEST_F(Topo, StartOnARunningGraphStopsItFirst)
{
    ASSERT_EQ(Connect(Add(MakeSource("S")), 0, Add(MakeRenderer("R")), 0), 0);
    ASSERT_EQ(m_topo.Start(), 0);
    m_journal.Clear();
    ASSERT_EQ(m_topo.Start(), 0);
    // The second Start runs one complete stop, from the source down, before starting again from
    // the renderer up. Each name appears once because the journal was cleared after the first
    // Start.
    EXPECT_EQ(m_journal.Callers("AfterStopParser"), (Names{"S", "R"}));
    EXPECT_EQ(m_journal.Callers("AfterStartParser"), (Names{"R", "S"}));
    EXPECT_TRUE(m_topo.IsRunning());
}

TEST_F(Topo, UninitAndInitStopARunningGraphBeforeDeletingItsNodes)
{
    // Init comes first because it leaves a topology that the second round can build on, while
    // Uninit leaves it without a buffer pool.
    for (bool bInit : {true, false}) {
        SCOPED_TRACE(bInit ? "Init" : "Uninit");
        CFakeNode* pS = MakeSource("S");
        ASSERT_EQ(Connect(Add(pS), 0, Add(MakeRenderer("R")), 0), 0);
        ASSERT_EQ(m_topo.Start(), 0);
        m_journal.Clear();
        EXPECT_EQ(bInit ? m_topo.Init() : m_topo.Uninit(), 0);
        EXPECT_EQ(m_journal.Callers("BeforeStopParser"), (Names{"S", "R"}));
        EXPECT_FALSE(m_topo.IsRunning());
        EXPECT_TRUE(m_topo.GetNodes().empty());
        // The parser lost its graph node: it can no longer reach it.
        EXPECT_EQ(pS->GetNotify(), nullptr);
        // Without a graph node the source has nowhere to deliver, so a late push must fail and not
        // follow an old pointer.
        EXPECT_EQ(pS->Push(0), RES_FAIL);
        EXPECT_EQ(m_topo.GetCtx()->GetBufPool() != nullptr, bInit);
    }
}

TEST_F(Topo, TheFirstReferenceRendererIsRecordedAtStart)
{
    CFakeNode* pS = MakeSource("S", 3);
    CTopoNode* pSNode = Add(pS);
    CFakeNode* pPlain = MakeRenderer("plain");
    CFakeNode* pFirst = MakeRenderer("first", PARSER_FLAG_RENDERER | PARSER_FLAG_REF_RENDERER);
    CFakeNode* pSecond = MakeRenderer("second", PARSER_FLAG_RENDERER | PARSER_FLAG_REF_RENDERER);
    int32_t nPin = 0;
    // Links the renderers to outputs 0, 1 and 2 in this order. The plain one comes first but lacks
    // the reference flag, so the one on output 1 is expected.
    for (CFakeNode* pRenderer : {pPlain, pFirst, pSecond}) ASSERT_EQ(Connect(pSNode, nPin++, Add(pRenderer), 0), 0);
    // Linking alone records nothing; the renderer is looked up during Start.
    EXPECT_EQ(m_topo.GetCtx()->GetRefRenderer(), nullptr);
    ASSERT_EQ(m_topo.Start(), 0);
    EXPECT_EQ(m_topo.GetCtx()->GetRefRenderer(), pFirst);
    m_topo.Stop();
    // Init makes a fresh shared pool and forgets it.
    m_topo.Init();
    EXPECT_EQ(m_topo.GetCtx()->GetRefRenderer(), nullptr);
}

TEST_F(Topo, AddNodeRegistersTheParser)
{
    EXPECT_EQ(m_topo.AddNode(nullptr), nullptr);
    CFakeNode* pA = MakeNode("A", 1, 1);
    CFakeNode* pB = MakeSource("B");
    CTopoNode* pANode = Add(pA);
    Add(pB);
    EXPECT_EQ(pANode->GetParser(), pA);
    EXPECT_EQ(pA->GetOwner(), m_topo.GetCtx());
    EXPECT_EQ(pA->GetNotify(), pANode);
    EXPECT_EQ(pA->GetId(), 0);
    EXPECT_EQ(pB->GetId(), 1);
    // The parser is already in this topology, and adding it again still returns a graph node that
    // knows it as a source.
    EXPECT_TRUE(Add(pB)->IsSource());
    // Added again (after a new Init, as the product topology does): the registration and the id stay.
    m_topo.Init();
    Add(pA);
    EXPECT_EQ(pA->GetId(), 0);
    // Init emptied the graph and only A was added back, so there is one node, although both
    // parsers are still alive.
    EXPECT_EQ(m_topo.GetNodes().size(), 1u);
}

} // namespace
