// Out of memory in the graph: every allocation of a small graph's construction, Init, AddNode, Link and Start is
// made to fail in turn. Each run must end in a documented result (or success), never in an exception, and leave
// nothing registered, half-linked or leaked (the sanitizer build checks the leaks).
#include <memory>
#include <new>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "comp/libKXEng/graph/push_src_parser_base.h"
#include "comp/libKXEng/graph/rnd_base.h"
#include "comp/libKXEng/graph/topo.h"
#include "comp/libKXEng/graph/xform_parser_base.h"
#include "tests/common/fail_alloc.h"

namespace {

// A PCM type of 48000 Hz stereo, 20 ms, or a failure when memory runs out.
int32_t MakePcm(CParStrmType** ppType)
{
    CPCMStrmType* pPcm = nullptr;
    int32_t nRes = CPCMStrmType::Create(&pPcm, 48000, 2, 16, STRM_FRAME_DURATION);
    *ppType = pPcm;
    return nRes;
}

// The three kinds of node the product graph is made of, each allocating only through the engine's own
// non-throwing paths. The source has a second output that stays unconnected (it gets a stub pool at start).
class CSweepSource : public CPushSrcParserBase {
public:
    CSweepSource() : CPushSrcParserBase("SweepSrc") {}
    int32_t GetOutputCount(int32_t* pnCount) override { return ReportCount(pnCount, 2); }
    int32_t GetOutputType(int32_t, int32_t nIndex, CParStrmType** ppType) override
    {
        return nIndex == 0 ? MakePcm(ppType) : RES_NO_MORE_ITEMS;
    }
    int32_t SetOutputType(int32_t, const CParStrmType*) override { return RES_OK; }
    int32_t GetOutputBufferReq(int32_t, BufferReq* pReq) override
    {
        *pReq = BufferReq{2, 3840, 0};
        return RES_OK;
    }
};

class CSweepXForm : public CXFormParserBase {
public:
    CSweepXForm() : CXFormParserBase("SweepXForm") {}
    int32_t GetInputTypeImpl(int32_t nIndex, CParStrmType** ppType) override
    {
        return nIndex == 0 ? MakePcm(ppType) : RES_NO_MORE_ITEMS;
    }
    int32_t GetOutputTypeImpl(int32_t nIndex, CParStrmType** ppType) override { return GetInputTypeImpl(nIndex, ppType); }
    int32_t CheckInputType(const CParStrmType*) override { return RES_OK; }
    int32_t CheckOutputType(const CParStrmType*) override { return RES_OK; }
    int32_t ProcessInput(int32_t, CDatBuf*) override { return RES_OK; }
    int32_t ProcessOutput(int32_t, CDatBuf*) override { return RES_NO_MORE_ITEMS; }
    int32_t StartParser() override { return RES_OK; }
    int32_t StopParser() override { return RES_OK; }
};

// A renderer that wants a bounded pool of its own on its input.
class CSweepRenderer : public CRndBase {
public:
    CSweepRenderer() : CRndBase("SweepRnd") {}
    int32_t GetInputType(int32_t, int32_t, CParStrmType**) override { return RES_NO_MORE_ITEMS; }
    int32_t SetInputType(int32_t, const CParStrmType*) override { return RES_OK; }
    int32_t ProcessInput(int32_t, CDatBuf*) override { return RES_OK; }
    int32_t GetInputBufferReq(int32_t, BufferReq* pReq) override
    {
        *pReq = BufferReq{3, 3840, BUFREQ_OWN_POOL};
        return RES_OK;
    }
    int32_t StartParser() override { return RES_OK; }
    int32_t StopParser() override { return RES_OK; }
};

// What one run did; the parsers and the topology outlive the armed part so that they are checked and freed
// with memory to spare.
struct SweepRun {
    std::unique_ptr<CTopo> pTopo;
    std::unique_ptr<CParserBase> parsers[3];
    CTopoNode* nodes[3] = {};
    int32_t nInit = RES_FAIL;
    int32_t nLinks[2] = {RES_FAIL, RES_FAIL};
    int32_t nStart = RES_FAIL;
};

// Constructs the graph and starts it with the n-th allocation failing; true when the n-th never came.
bool RunWithFailure(long nNth, SweepRun* pRun)
{
    testkit::CFailNthAllocation failure(nNth);
    try {
        pRun->pTopo.reset(new (std::nothrow) CTopo());
        if (!pRun->pTopo) return false;
        CTopo& topo = *pRun->pTopo;
        pRun->nInit = topo.Init();
        pRun->parsers[0].reset(new (std::nothrow) CSweepSource());
        pRun->parsers[1].reset(new (std::nothrow) CSweepXForm());
        pRun->parsers[2].reset(new (std::nothrow) CSweepRenderer());
        for (int i = 0; i < 3; ++i) pRun->nodes[i] = topo.AddNode(pRun->parsers[i].get());
        for (int i = 0; i < 2; ++i)
            if (pRun->nodes[i] && pRun->nodes[i + 1])
                pRun->nLinks[i] = topo.ConnectPin0(pRun->nodes[i], pRun->nodes[i + 1], nullptr, 0);
        pRun->nStart = topo.Start();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "allocation " << nNth << " failed and threw " << e.what();
    } catch (...) {
        ADD_FAILURE() << "allocation " << nNth << " failed and threw";
    }
    return !failure.Failed();
}

TEST(AllocationFailure, EveryAllocationOfBuildingAndStartingAGraphMayFail)
{
    // Results the graph documents for its operations; Init fails only for want of memory.
    const std::set<int32_t> documented = {RES_OK, RES_FAIL, RES_OUTOFMEMORY};
    const std::set<int32_t> documentedInit = {RES_OK, RES_OUTOFMEMORY};
    bool bCompleted = false;
    long nNth = 1;
    for (; !bCompleted && nNth < 100000; ++nNth) {
        SCOPED_TRACE("allocation " + std::to_string(nNth) + " fails");
        SweepRun run;
        bCompleted = RunWithFailure(nNth, &run);
        if (!run.pTopo) continue;
        CTopo& topo = *run.pTopo;
        EXPECT_EQ(documentedInit.count(run.nInit), 1u) << run.nInit;
        EXPECT_EQ(documented.count(run.nLinks[0]), 1u) << run.nLinks[0];
        EXPECT_EQ(documented.count(run.nLinks[1]), 1u) << run.nLinks[1];
        EXPECT_EQ(documented.count(run.nStart), 1u) << run.nStart;
        EXPECT_EQ(topo.IsRunning(), run.nStart == RES_OK);
        for (int i = 0; i < 3; ++i) {
            CParserBase* pParser = run.parsers[i].get();
            if (pParser == nullptr) continue;
            // A node that did not get in left nothing behind: no registration, no owner, no notify sink.
            if (run.nodes[i] == nullptr) {
                EXPECT_FALSE(topo.GetCtx()->IsRegistered(pParser)) << i;
                EXPECT_EQ(pParser->GetOwner(), nullptr) << i;
                EXPECT_EQ(pParser->GetNotify(), nullptr) << i;
            }
        }
        // A failed link left both pins unlinked (the start may have given them stub pools since).
        for (int i = 0; i < 2; ++i) {
            if (run.nLinks[i] == RES_OK || !run.nodes[i] || !run.nodes[i + 1]) continue;
            EXPECT_EQ(run.nodes[i]->OutputPin(0).pPeer, nullptr);
            EXPECT_EQ(run.nodes[i]->OutputPin(0).nMode, LINK_MODE_NONE);
            EXPECT_EQ(run.nodes[i + 1]->InputPin(0).pPeer, nullptr);
            EXPECT_EQ(run.nodes[i + 1]->InputPin(0).nMode, LINK_MODE_NONE);
        }
        if (bCompleted) {
            // The run in which nothing failed built and started the whole graph.
            EXPECT_EQ(run.nInit, RES_OK);
            EXPECT_EQ(run.nLinks[0], RES_OK);
            EXPECT_EQ(run.nLinks[1], RES_OK);
            EXPECT_EQ(run.nStart, RES_OK);
        }
        // Torn down with memory to spare: the topology first, then the parsers (as the product topology does).
        run.pTopo.reset();
    }
    EXPECT_TRUE(bCompleted);
    // The sweep reached every step: far more than a handful of allocations lie on this path.
    EXPECT_GT(nNth, 20);
}

TEST(AllocationFailure, AnAllocatorWithoutItsPoolReportsOutOfMemory)
{
    struct Case {
        const char* pszName;
        CRefBlkAlloc* (*pfnMake)();
        int32_t (*pfnInit)(CRefBlkAlloc*);
    };
    const Case cases[] = {
        {"descriptors", [] { return static_cast<CRefBlkAlloc*>(new (std::nothrow) CDatBufAlloc()); },
         [](CRefBlkAlloc* p) { return p->Init(2, false); }},
        {"memory blocks", [] { return static_cast<CRefBlkAlloc*>(new (std::nothrow) CDatBlkAlloc()); },
         [](CRefBlkAlloc* p) { return static_cast<CDatBlkAlloc*>(p)->Init(64, 2, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        bool bSawNoPool = false;
        for (long nNth = 1;; ++nNth) {
            SCOPED_TRACE("allocation " + std::to_string(nNth) + " fails");
            CRefHolder<CRefBlkAlloc> pAlloc;
            int32_t nInit = RES_FAIL;
            bool bFailed = false;
            {
                testkit::CFailNthAllocation failure(nNth);
                pAlloc.Assign(c.pfnMake());
                if (pAlloc != nullptr) nInit = c.pfnInit(pAlloc);
                bFailed = failure.Failed();
            }
            if (pAlloc == nullptr) continue;
            if (!bFailed) {
                EXPECT_EQ(nInit, RES_OK);
                break;
            }
            EXPECT_TRUE(nInit == RES_OK || nInit == RES_OUTOFMEMORY) << nInit;
            if (pAlloc->GetPool() == nullptr) {
                bSawNoPool = true;
                EXPECT_EQ(nInit, RES_OUTOFMEMORY);
                CRefBlk* pBlk = nullptr;
                EXPECT_EQ(pAlloc->Alloc(&pBlk), RES_FALSE);
                EXPECT_EQ(pBlk, nullptr);
            }
        }
        EXPECT_TRUE(bSawNoPool) << "the pool itself was never made to fail";
    }
}

TEST(AllocationFailure, ATransformNodeWithoutItsTypesIsRefusedByTheGraph)
{
    std::unique_ptr<CSweepXForm> pXForm;
    {
        // The first allocation is the node itself; the second its input type.
        testkit::CFailNthAllocation failure(2);
        EXPECT_NO_THROW(pXForm.reset(new (std::nothrow) CSweepXForm()));
        EXPECT_TRUE(failure.Failed());
    }
    ASSERT_NE(pXForm, nullptr);
    EXPECT_EQ(pXForm->GetConstructResult(), RES_OUTOFMEMORY);
    CParStrmType* pType = nullptr;
    ASSERT_EQ(MakePcm(&pType), RES_OK);
    EXPECT_EQ(pXForm->SetInputType(0, pType), RES_OUTOFMEMORY);
    pType->Release();
    BufferReq req{};
    EXPECT_EQ(pXForm->GetInputBufferReq(0, &req), RES_OUTOFMEMORY);

    CTopo topo;
    ASSERT_EQ(topo.Init(), RES_OK);
    EXPECT_EQ(topo.AddNode(pXForm.get()), nullptr);
    EXPECT_FALSE(topo.GetCtx()->IsRegistered(pXForm.get()));
    EXPECT_TRUE(topo.GetNodes().empty());
}

} // namespace
