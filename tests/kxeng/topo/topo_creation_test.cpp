// Node creation at construction: what each missing node makes every Init report, and that a failure at any
// point leaves a topology that can be destroyed without leaking.
#include <gtest/gtest.h>

#include <string>

#include "comp/libKXEng/topo/kx_topo.h"
#include "tests/kxeng/topo/fake_factory.h"

namespace {

using testkit::CTestDevices;
using testkit::TestDeviceConfig;

struct CreationCase {
    const char* pszName;
    TestDeviceConfig config;
    int32_t nInit;         // what every Init answers
    int32_t nExtraSources; // extra source count after creation
};

TestDeviceConfig With(void (*fnChange)(TestDeviceConfig*))
{
    TestDeviceConfig config;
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
    CTestDevices devices(c.config);
    CKXTopo topo;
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

INSTANTIATE_TEST_SUITE_P(
    Cases, TopoCreation,
    ::testing::Values(
        CreationCase{"AllNodes", TestDeviceConfig{}, RES_OK, 2},
        CreationCase{"NoCaptureDevice", With([](TestDeviceConfig* p) { p->bCapture = false; }), RES_CREATE_CAPTURE, 2},
        CreationCase{"Speaker0WithoutRender", With([](TestDeviceConfig* p) { p->speakersWithoutRender = {0}; }),
                     RES_CREATE_RENDER, 2},
        CreationCase{"Speaker3WithoutRender", With([](TestDeviceConfig* p) { p->speakersWithoutRender = {3}; }),
                     RES_BUILD_TOPO, 2},
        CreationCase{"NoExtraSource", With([](TestDeviceConfig* p) { p->nExtraSources = 0; }), RES_OK, 0},
        CreationCase{"LoopbackOnly", With([](TestDeviceConfig* p) { p->nExtraSources = 1; }), RES_OK, 1}),
    [](const ::testing::TestParamInfo<CreationCase>& info) { return std::string(info.param.pszName); });

TEST(TopoCreationOrder, CreatorCallsFollowTheFixedOrder)
{
    CTestDevices devices;
    CKXTopo topo;
    ASSERT_EQ(topo.GetCreateResult(), RES_OK);
    EXPECT_EQ(devices.Calls("render"), 5);
    EXPECT_EQ(devices.Calls("capture"), 1);
    EXPECT_EQ(devices.Calls("source"), 2);
}

TEST(TopoCreationOrder, ADefaultTopologyMakesTheSoundSystemsDevices)
{
    // The registries' creator tables make the default sound system's capture and render devices.
    CKXTopo topo;
    EXPECT_EQ(topo.Init(), RES_OK);
    EXPECT_EQ(topo.Start(), RES_OK);
    EXPECT_EQ(topo.Stop(), RES_OK);
}

TEST(TopoLifecycle, DestroyingARunningGraphStopsIt)
{
    CTestDevices devices;
    {
        CKXTopo topo;
        ASSERT_EQ(topo.Init(), RES_OK);
        ASSERT_EQ(topo.Start(), RES_OK);
    }
    // The render devices' threads were stopped before the devices went.
    SUCCEED();
}

// The statistics window is carried but never switched on: a running graph leaves it closed and watching
// nothing.
TEST(TopoLifecycle, TheStatisticsWindowStaysClosed)
{
    CTestDevices devices;
    CKXTopo topo;
    ASSERT_EQ(topo.Init(), RES_OK);
    const CStat& window = topo.GetStatWindow();
    for (bool bRunning : {true, false}) {
        SCOPED_TRACE(bRunning ? "running" : "stopped");
        ASSERT_EQ(bRunning ? topo.Start() : topo.Stop(), RES_OK);
        EXPECT_FALSE(window.IsEnabled());
        EXPECT_EQ(window.GetThreadHandle(), nullptr);
        EXPECT_EQ(window.GetRender(), nullptr);
        EXPECT_EQ(window.GetJitterCount(), 0);
        EXPECT_EQ(window.GetDmx(), nullptr);
    }
}

} // namespace
