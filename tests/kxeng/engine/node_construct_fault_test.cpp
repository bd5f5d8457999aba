// Nodes that make a kernel object (a semaphore or an event) or other pieces when they are constructed, with
// every allocation of their construction failing in turn: each such node either reports 0x80000000 from
// GetConstructResult, so that the product graph refuses it at creation, or was made whole. None is left to
// fail only when the graph starts. (A member that throws std::bad_alloc ends the construction; the product
// graph's node creation catches that and reports 0x80000000 as well.)
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>

#include "comp/libKXEng/netsink/net_sink.h"
#include "comp/libKXEng/topo/kx_creator.h"
#include "nodes/rec/rec.h"
#include "tests/common/fail_alloc.h"
#include "tests/devices/support/scripted_rnd.h"

namespace {

using testkit::CFailNthAllocation;

TEST(NodeConstructionOutOfMemory, ANodeMissingAPieceReportsItAndIsRefused)
{
    struct Case {
        const char* pszName;
        std::function<CParserBase*()> fnMake;
    };
    const Case cases[] = {
        {"network sink", [] { return new (std::nothrow) CNetSink(); }},
        {"render device", [] { return new (std::nothrow) devtest::CScriptedRnd(); }},
        {"recorder", [] { return new (std::nothrow) CRec(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        int nRefused = 0;
        long nNth = 1;
        for (;; ++nNth) {
            SCOPED_TRACE("allocation " + std::to_string(nNth) + " fails");
            std::unique_ptr<CParserBase> pNode;
            bool bFailed = false;
            {
                CFailNthAllocation failure(nNth);
                try {
                    pNode.reset(c.fnMake());
                } catch (const std::bad_alloc&) {
                    pNode.reset();
                }
                bFailed = failure.Failed();
            }
            if (!bFailed) {
                ASSERT_NE(pNode, nullptr);
                EXPECT_EQ(pNode->GetConstructResult(), RES_OK);
                EXPECT_NE(KeepNode(pNode.release()), nullptr);
                break;
            }
            if (pNode == nullptr) {
                ++nRefused;
                continue;
            }
            EXPECT_EQ(pNode->GetConstructResult(), RES_OUTOFMEMORY);
            EXPECT_EQ(KeepNode(pNode.release()), nullptr) << "the product graph's maker refuses it";
            ++nRefused;
        }
        // Every failed allocation was noticed.
        EXPECT_EQ(nRefused, nNth - 1);
    }
}

} // namespace
