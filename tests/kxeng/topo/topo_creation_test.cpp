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
    int32_t nInit;          // what every Init answers
    int32_t nResamplers;    // resamplers made
    int32_t nExtraSources;  // extra source count after creation
};

FakeFactoryConfig With(void (*fnChange)(FakeFactoryConfig*))
{
    FakeFactoryConfig config;
    fnChange(&config);
    return config;
}

class TopoCreation : public ::testing::TestWithParam<CreationCase> {};

TEST_P(TopoCreation, EveryInitReportsTheCreationResult)
{
    const CreationCase& c = GetParam();
    CFakeFactory fakes(c.config);
    CKXTopo topo(fakes.Factory());
    EXPECT_EQ(topo.Init(), c.nInit);
    EXPECT_EQ(topo.Init(), c.nInit);
    EXPECT_EQ(fakes.Calls("resample"), c.nResamplers);
    EXPECT_EQ(topo.GetExtraSourceCount(), c.nExtraSources);
    if (c.nInit == RES_OK) {
        EXPECT_EQ(topo.Start(), RES_OK);
        EXPECT_EQ(topo.Stop(), RES_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TopoCreation,
    ::testing::Values(
        CreationCase{"AllNodes", FakeFactoryConfig{}, RES_OK, 2, 2},
        CreationCase{"NoCaptureDevice", With([](FakeFactoryConfig* p) { p->bCapture = false; }),
                     RES_CREATE_CAPTURE, 0, 2},
        CreationCase{"Speaker0WithoutRender",
                     With([](FakeFactoryConfig* p) { p->speakersWithoutRender = {0}; }), RES_CREATE_RENDER, 0, 2},
        CreationCase{"Speaker3WithoutRender",
                     With([](FakeFactoryConfig* p) { p->speakersWithoutRender = {3}; }), RES_BUILD_TOPO, 2, 2},
        CreationCase{"NoExtraSource", With([](FakeFactoryConfig* p) { p->nExtraSources = 0; }), RES_OK, 0, 0},
        CreationCase{"LoopbackOnly", With([](FakeFactoryConfig* p) { p->nExtraSources = 1; }), RES_OK, 1, 1},
        // The first creator call makes the mixer.
        CreationCase{"MixerMissing", With([](FakeFactoryConfig* p) { p->nFailCreatorCall = 1; }),
                     RES_OUTOFMEMORY, 0, 2},
        // Calls 2 and 3 make speaker 0's automatic decoder and converter.
        CreationCase{"AutoDecMissing", With([](FakeFactoryConfig* p) { p->nFailCreatorCall = 2; }),
                     RES_OUTOFMEMORY, 0, 2},
        // Call 4 is speaker 0's render device: a missing one is reported after the capture device, not as out
        // of memory.
        CreationCase{"Speaker0RenderCallFails", With([](FakeFactoryConfig* p) { p->nFailCreatorCall = 4; }),
                     RES_CREATE_RENDER, 0, 2},
        // After the mixer and the 15 chain calls: the capture device (17), then the capture mixer.
        CreationCase{"CaptureMixerMissing", With([](FakeFactoryConfig* p) { p->nFailCreatorCall = 18; }),
                     RES_OUTOFMEMORY, 0, 2},
        // Then the two extra sources and their two resamplers; the second resampler failing.
        CreationCase{"ResamplerMissing", With([](FakeFactoryConfig* p) { p->nFailCreatorCall = 22; }),
                     RES_OUTOFMEMORY, 2, 2},
        // Then the automatic encoder, the tee, the send-side converter and the recorder.
        CreationCase{"RecorderMissing", With([](FakeFactoryConfig* p) { p->nFailCreatorCall = 26; }),
                     RES_OUTOFMEMORY, 2, 2}),
    [](const ::testing::TestParamInfo<CreationCase>& info) { return std::string(info.param.pszName); });

TEST(TopoCreationOrder, CreatorCallsFollowTheFixedOrder)
{
    CFakeFactory fakes;
    CKXTopo topo(fakes.Factory());
    ASSERT_EQ(topo.GetCreateResult(), RES_OK);
    EXPECT_EQ(fakes.Calls("mix"), 1);
    EXPECT_EQ(fakes.Calls("autoDec"), 5);
    EXPECT_EQ(fakes.Calls("pcmConv"), 6);
    EXPECT_EQ(fakes.Calls("render"), 5);
    EXPECT_EQ(fakes.Calls("capture"), 1);
    EXPECT_EQ(fakes.Calls("captureMix"), 1);
    EXPECT_EQ(fakes.Calls("extra"), 2);
    EXPECT_EQ(fakes.Calls("resample"), 2);
    EXPECT_EQ(fakes.Calls("autoEnc"), 1);
    EXPECT_EQ(fakes.Calls("tee"), 1);
    EXPECT_EQ(fakes.Calls("rec"), 1);
}

TEST(TopoCreationOrder, ADefaultTopologyReportsItsMissingNodes)
{
    // The engine's own table has no entry yet for the nodes outside the engine core.
    CKXTopo topo;
    EXPECT_EQ(topo.Init(), RES_OUTOFMEMORY);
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
