// Helpers of the graph tests: a transform node that follows the transform base's rules, with its types from a
// table, and a topology fixture with a shared call journal.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "comp/libKXEng/graph/topo.h"
#include "comp/libKXEng/graph/xform_parser_base.h"
#include "tests/common/fake_node.h"

namespace graphtest {

class CTestXForm : public CXFormParserBase {
public:
    // Offers these types on both sides and takes those of the listed subtypes (every type when empty).
    explicit CTestXForm(const char* pszName, std::vector<testkit::FakeType> types = {},
                        std::vector<int32_t> accepted = {})
        : CXFormParserBase(pszName), m_types(std::move(types)), m_accepted(std::move(accepted))
    {
    }

    int32_t GetInputTypeImpl(int32_t nIndex, CParStrmType** ppType) override { return Offer(nIndex, ppType); }
    int32_t GetOutputTypeImpl(int32_t nIndex, CParStrmType** ppType) override { return Offer(nIndex, ppType); }
    int32_t CheckInputType(const CParStrmType* pType) override { return Check(pType); }
    int32_t CheckOutputType(const CParStrmType* pType) override { return Check(pType); }
    int32_t ProcessInput(int32_t, CDatBuf*) override { return RES_OK; }
    int32_t ProcessOutput(int32_t, CDatBuf*) override { return RES_NO_MORE_ITEMS; }
    int32_t StartParser() override { return RES_OK; }
    int32_t StopParser() override { return RES_OK; }

    int32_t InMode() const { return m_nInMode; }
    int32_t OutMode() const { return m_nOutMode; }
    const CParStrmType* InType() const { return m_pInType; }
    const CParStrmType* OutType() const { return m_pOutType; }

private:
    int32_t Offer(int32_t nIndex, CParStrmType** ppType)
    {
        if (nIndex < 0 || nIndex >= static_cast<int32_t>(m_types.size())) return RES_NO_MORE_ITEMS;
        *ppType = m_types[nIndex].Create();
        return RES_OK;
    }
    int32_t Check(const CParStrmType* pType) const
    {
        if (pType == nullptr || m_accepted.empty()) return RES_OK;
        return std::find(m_accepted.begin(), m_accepted.end(), pType->GetSubType()) != m_accepted.end() ? RES_OK
                                                                                                         : RES_FAIL;
    }

    std::vector<testkit::FakeType> m_types;
    std::vector<int32_t> m_accepted;
};

// A topology and fake nodes that write into one journal. The topology is declared first, so the nodes go
// before it (a parser must not outlive its context).
class GraphTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_topo.Init(), 0); }
    void TearDown() override { m_topo.Uninit(); }

    // A parser that lives as long as the fixture.
    template <class T, class... Args>
    T* Own(Args&&... args)
    {
        T* pParser = new T(std::forward<Args>(args)...);
        m_parsers.emplace_back(pParser);
        return pParser;
    }
    testkit::CFakeNode* MakeNode(const std::string& strName, int32_t nInputs, int32_t nOutputs, uint32_t nFlags = 0)
    {
        return Own<testkit::CFakeNode>(strName, nInputs, nOutputs, nFlags, &m_journal);
    }
    // A push source with its own thread, a plain node, and a renderer.
    testkit::CFakeNode* MakeSource(const std::string& strName, int32_t nOutputs = 1)
    {
        return MakeNode(strName, 0, nOutputs, PARSER_FLAG_SOURCE | PARSER_FLAG_OWN_THREAD);
    }
    testkit::CFakeNode* MakeRenderer(const std::string& strName, uint32_t nFlags = PARSER_FLAG_RENDERER)
    {
        return MakeNode(strName, 1, 0, nFlags);
    }
    CTopoNode* Add(CParserBase* pParser) { return m_topo.AddNode(pParser); }
    // Adds the parsers and links each one's output 0 to the next one's input 0, the last link first (as the
    // product graph links its chains). Returns the graph nodes in the same order.
    std::vector<CTopoNode*> Chain(const std::vector<CParserBase*>& parsers)
    {
        std::vector<CTopoNode*> nodes;
        for (CParserBase* pParser : parsers) nodes.push_back(Add(pParser));
        for (size_t i = nodes.size() - 1; i > 0; --i) EXPECT_EQ(Connect(nodes[i - 1], 0, nodes[i], 0), 0);
        return nodes;
    }
    int32_t Connect(CTopoNode* pSrc, int32_t nSrcPin, CTopoNode* pDst, int32_t nDstPin, int32_t nMode = 0)
    {
        return m_topo.Connect(pSrc, nSrcPin, pDst, nDstPin, nullptr, nMode);
    }

    CTopo m_topo;
    testkit::CCallJournal m_journal;
    std::vector<std::unique_ptr<CParserBase>> m_parsers;
};

} // namespace graphtest
