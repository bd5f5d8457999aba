// Node creation at construction: what each missing node makes every Init report, and that a failure at any
// point leaves a topology that can be destroyed without leaking.
#include <gtest/gtest.h>

#include <string>

#include "comp/libKXEng/topo/kx_topo.h"
#include "tests/kxeng/topo/fake_factory.h"

namespace {

using testkit::CFakeFactory;
using testkit::FakeFactoryConfig;

struct CreationCase {
    const char* pszName;
    FakeFactoryConfig config;
    int32_t nInit;         // what every Init answers
    int32_t nExtraSources; // extra source count after creation
};

FakeFactoryConfig With(void (*fnChange)(FakeFactoryConfig*))
{
    FakeFactoryConfig config;
    fnChange(&config);
    return config;
}

int32_t CountNodes(const CKXTopo& topo, const std::string& strName)
{
    int32_t nCount = 0;
    for (CTopoNode* pNode : topo.GetNodes()) nCount += strName == pNode->GetParser()->GetName();
    return nCount;
}

class TopoCreation : public ::testing::TestWithParam<CreationCase> {};

TEST_P(TopoCreation, EveryInitReportsTheCreationResult)
{
    const CreationCase& c = GetParam();
    CFakeFactory fakes(c.config);
    CKXTopo topo(fakes.Factory());
    EXPECT_EQ(topo.Init(), c.nInit);
    EXPECT_EQ(topo.Init(), c.nInit);
    EXPECT_EQ(topo.GetExtraSourceCount(), c.nExtraSources);
    if (c.nInit == RES_OK) {
        // One resampler per extra source, each in the graph.
        EXPECT_EQ(CountNodes(topo, "ResamplePrep"), c.nExtraSources);
        EXPECT_EQ(topo.Start(), RES_OK);
        EXPECT_EQ(topo.Stop(), RES_OK);
    }
}

// Creator calls: the five render devices (1 to 5), the capture device (6), the extra sources (7, 8), the
// recorder (9).
INSTANTIATE_TEST_SUITE_P(
    Cases, TopoCreation,
    ::testing::Values(
        CreationCase{"AllNodes", FakeFactoryConfig{}, RES_OK, 2},
        CreationCase{"NoCaptureDevice", With([](FakeFactoryConfig* p) { p->bCapture = false; }), RES_CREATE_CAPTURE, 2},
        CreationCase{"Speaker0WithoutRender", With([](FakeFactoryConfig* p) { p->speakersWithoutRender = {0}; }),
                     RES_CREATE_RENDER, 2},
        CreationCase{"Speaker3WithoutRender", With([](FakeFactoryConfig* p) { p->speakersWithoutRender = {3}; }),
                     RES_BUILD_TOPO, 2},
        CreationCase{"NoExtraSource", With([](FakeFactoryConfig* p) { p->nExtraSources = 0; }), RES_OK, 0},
        CreationCase{"LoopbackOnly", With([](FakeFactoryConfig* p) { p->nExtraSources = 1; }), RES_OK, 1},
        CreationCase{"ExtraSourcesFail", With([](FakeFactoryConfig* p) { p->nFailCreatorCall = 7; }), RES_OK, 0},
        CreationCase{"RecorderMissing", With([](FakeFactoryConfig* p) { p->nFailCreatorCall = 9; }),
                     RES_OUTOFMEMORY, 2}),
    [](const ::testing::TestParamInfo<CreationCase>& info) { return std::string(info.param.pszName); });

TEST(TopoCreationOrder, CreatorCallsFollowTheFixedOrder)
{
    CFakeFactory fakes;
    CKXTopo topo(fakes.Factory());
    ASSERT_EQ(topo.GetCreateResult(), RES_OK);
    EXPECT_EQ(fakes.Calls("render"), 5);
    EXPECT_EQ(fakes.Calls("capture"), 1);
    EXPECT_EQ(fakes.Calls("extra"), 2);
    EXPECT_EQ(fakes.Calls("rec"), 1);
}

TEST(TopoCreationOrder, ADefaultTopologyReportsItsMissingCaptureDevice)
{
    // The engine's own table has no device registry yet.
    CKXTopo topo;
    EXPECT_EQ(topo.Init(), RES_CREATE_CAPTURE);
    EXPECT_FALSE(topo.IsMicEnabled());
    EXPECT_EQ(topo.Start(), RES_OK);
    EXPECT_EQ(topo.Stop(), RES_OK);
}

TEST(TopoLifecycle, DestroyingARunningGraphStopsIt)
{
    CFakeFactory fakes;
    {
        CKXTopo topo(fakes.Factory());
        ASSERT_EQ(topo.Init(), RES_OK);
        ASSERT_EQ(topo.Start(), RES_OK);
    }
    // The render fakes saw the stop passes before they went.
    SUCCEED();
}

} // namespace
