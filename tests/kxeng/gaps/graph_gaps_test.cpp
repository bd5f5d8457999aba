// Linking and ordering corners: a null type offer among real ones, a destination whose first mode list answers
// false, the last output pin, and a cycle.
#include <gtest/gtest.h>

#include "tests/kxeng/graph_test_nodes.h"

namespace {

using graphtest::GraphTest;
using testkit::CFakeNode;
using testkit::FakeType;

constexpr int32_t kOpus = 0x1006;
constexpr int32_t kSilk = 0x1007;

int32_t SubTypeOf(const CParStrmType* pType)
{
    return pType != nullptr ? pType->GetSubType() : 0;
}

// A source whose first output offer is null (no type), its scripted offers following.
class CNullFirstOfferNode : public CFakeNode {
public:
    using CFakeNode::CFakeNode;
    int32_t GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override
    {
        if (nIndex != 0) return CFakeNode::GetOutputType(nPin, nIndex - 1, ppType);
        *ppType = nullptr;
        return RES_OK;
    }
};

// A destination whose mode list answers 1 (false) with push at its first index.
class CFalsePushNode : public CFakeNode {
public:
    using CFakeNode::CFakeNode;
    int32_t EnumInputMode(int32_t, int32_t nIndex, int32_t* pnMode) override
    {
        if (nIndex != 0) return RES_NO_MORE_ITEMS;
        *pnMode = LINK_MODE_PUSH;
        return RES_FALSE;
    }
};

class GraphGaps : public GraphTest {};

// Offers {null, T} from the source with T taken on both ends: the null offer is skipped, not agreed, and resets
// nothing; T is the link's type.
TEST_F(GraphGaps, NullOfferIsSkippedAndTheNextOfferLinks)
{
    CFakeNode* pSrc = Own<CNullFirstOfferNode>("S", 0, 1, 0u, &m_journal);
    CFakeNode* pDst = MakeNode("D", 1, 0);
    pSrc->out.types = {FakeType::Audio(kOpus)};
    pSrc->out.acceptedSubTypes = {kOpus};
    pDst->in.types = {FakeType::Audio(kSilk)}; // the source refuses it: only the source's offer can link
    pDst->in.acceptedSubTypes = {kOpus};
    ASSERT_EQ(Connect(Add(pSrc), 0, Add(pDst), 0), RES_OK);
    EXPECT_EQ(SubTypeOf(pSrc->OutputType(0)), kOpus);
    EXPECT_EQ(SubTypeOf(pDst->InputType(0)), kOpus);
}

// The destination's first list ends at a false answer (its push is not taken there); the source's pull offer
// then links as pull.
TEST_F(GraphGaps, FalseAnswerEndsTheDestinationsFirstModeList)
{
    CFakeNode* pSrc = MakeNode("S", 0, 1);
    CFakeNode* pDst = Own<CFalsePushNode>("D", 1, 0, 0u, &m_journal);
    pSrc->out.modeOffers = {LINK_MODE_PULL};
    pSrc->out.acceptedModes = {LINK_MODE_PUSH, LINK_MODE_PULL};
    pDst->in.acceptedModes = {LINK_MODE_PUSH, LINK_MODE_PULL};
    CTopoNode* pSrcNode = Add(pSrc);
    CTopoNode* pDstNode = Add(pDst);
    ASSERT_EQ(Connect(pSrcNode, 0, pDstNode, 0), RES_OK);
    EXPECT_EQ(pSrcNode->OutputPin(0).nMode, LINK_MODE_PULL);
    EXPECT_EQ(pDstNode->InputPin(0).nMode, LINK_MODE_PULL);
    EXPECT_EQ(pDst->InputMode(0), LINK_MODE_PULL);
}

// The last of the TOPO_MAX_PINS outputs links, and UnlinkAllOutputs unlinks it and clears its peer's input.
TEST_F(GraphGaps, UnlinkAllOutputsReachesTheLastPin)
{
    CTopoNode* pSrcNode = Add(MakeNode("S", 0, TOPO_MAX_PINS));
    CFakeNode* pDst = MakeNode("D", 1, 0);
    CTopoNode* pDstNode = Add(pDst);
    ASSERT_EQ(pSrcNode->GetOutputCount(), TOPO_MAX_PINS);
    ASSERT_EQ(Connect(pSrcNode, TOPO_MAX_PINS - 1, pDstNode, 0), RES_OK);
    ASSERT_NE(pDst->InputType(0), nullptr);

    EXPECT_EQ(pSrcNode->UnlinkAllOutputs(), RES_OK);
    EXPECT_EQ(pSrcNode->OutputPin(TOPO_MAX_PINS - 1).pPeer, nullptr);
    EXPECT_EQ(pDstNode->InputPin(0).pPeer, nullptr);
    EXPECT_EQ(pDstNode->InputPin(0).pBufAlloc, nullptr);
    EXPECT_EQ(pDst->InputType(0), nullptr);
    EXPECT_EQ(pDst->InputMode(0), LINK_MODE_NONE);
    // The pin is free again.
    EXPECT_EQ(Connect(pSrcNode, TOPO_MAX_PINS - 1, pDstNode, 0), RES_OK);
}

// S feeds A, A feeds B and B feeds A again: the start returns with every node ordered once, each after the
// nodes it feeds that are not on its own path.
TEST_F(GraphGaps, CyclicGraphStartsEachNodeOnce)
{
    CTopoNode* pS = Add(MakeSource("S"));
    CTopoNode* pA = Add(MakeNode("A", 2, 1));
    CTopoNode* pB = Add(MakeNode("B", 1, 1));
    ASSERT_EQ(Connect(pS, 0, pA, 0), RES_OK);
    ASSERT_EQ(Connect(pA, 0, pB, 0), RES_OK);
    ASSERT_EQ(Connect(pB, 0, pA, 1), RES_OK);

    ASSERT_EQ(m_topo.Start(), RES_OK);
    const std::vector<std::string> order{"B", "A", "S"};
    EXPECT_EQ(m_journal.Callers("BeforeStartParser"), order);
    EXPECT_EQ(m_journal.Callers("StartParser"), order);
    EXPECT_EQ(m_journal.Callers("AfterStartParser"), order);
    EXPECT_EQ(m_topo.Stop(), RES_OK);
    EXPECT_EQ(m_journal.Callers("StopParser"), (std::vector<std::string>{"S", "A", "B"}));
}

} // namespace
