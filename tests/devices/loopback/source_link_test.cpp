// Each background source linked untyped to its resampling node: the negotiation takes the source's offer.
#include <gtest/gtest.h>

#include "comp/libKXEng/graph/topo.h"
#include "devices/sources/hook_rec_in.h"
#include "devices/sources/loopback_rec_in.h"
#include "nodes/capmix/resample_prep.h"

namespace {

// The frame bytes of the type the resampler's input got (-1 without one).
int32_t InputFrameBytes(CTopoNode* pNode)
{
    BufferReq req{};
    if (static_cast<CResamplePrep*>(pNode->GetParser())->GetInputBufferReq(0, &req) != 0) return -1;
    return req.nBytes;
}

TEST(SourceLinks, EachSourceLinksUntypedToItsResampler)
{
    CTopo topo;
    ASSERT_EQ(topo.Init(), 0);
    CHookRecIn hook;
    // The virtual sound system's default render endpoint mixes 48000 Hz stereo.
    CLoopbackRecIn loopback;
    CResamplePrep prepHook, prepLoop;
    CTopoNode* pHook = topo.AddNode(&hook);
    CTopoNode* pLoop = topo.AddNode(&loopback);
    CTopoNode* pPrepHook = topo.AddNode(&prepHook);
    CTopoNode* pPrepLoop = topo.AddNode(&prepLoop);
    EXPECT_EQ(topo.ConnectPin0(pLoop, pPrepLoop, nullptr, 0), 0);
    EXPECT_EQ(topo.ConnectPin0(pHook, pPrepHook, nullptr, 0), 0);
    // 20 ms of 48000 Hz stereo 16-bit on both links.
    EXPECT_EQ(InputFrameBytes(pPrepHook), 3840);
    EXPECT_EQ(InputFrameBytes(pPrepLoop), 3840);
    topo.Uninit();
}

} // namespace
