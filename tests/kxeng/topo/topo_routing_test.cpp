// The topology's control routing over scripted devices: the working stream format with its refusals, failing
// steps and retry, the codec and bit-rate repeats, the speaker switch on the render devices, the recorder path,
// and the values every operation answers when its node is missing.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "comp/libKXEng/netsink/kx_enc.h"
#include "comp/libKXEng/topo/kx_topo.h"
#include "nodes/rec/rec.h"
#include "devices/base/rnd_state.h"
#include "tests/common/testkit.h"
#include "tests/kxeng/topo/fake_factory.h"

namespace {

using testkit::CTestDevices;

constexpr int32_t kNull = static_cast<int32_t>(0x80000001);

class TopoRouting : public ::testing::Test {
protected:
    TopoRouting() { EXPECT_EQ(topo.Init(), 0); }
    // The graph's node of that name, as its class.
    template <class T>
    T* Node(std::string_view name)
    {
        for (CTopoNode* pNode : topo.GetNodes()) {
            if (name == pNode->GetParser()->GetName()) return dynamic_cast<T*>(pNode->GetParser());
        }
        return nullptr;
    }
    CTestDevices devices;
    CKXTopo topo;
};

TEST_F(TopoRouting, StreamFormatRefusalsAndRepeat)
{
    // The working format starts at 16000 Hz stereo and takes every format that passes the checks.
    EXPECT_EQ(topo.GetWorkRate(), 16000);
    EXPECT_EQ(topo.GetWorkChannels(), 2);
    struct Case {
        int32_t nRate, nChannels, nExpect, nWorkRate, nWorkChannels;
    };
    const Case cases[] = {
        {22050, 2, -1, 16000, 2}, {16000, 3, -1, 16000, 2}, {16000, 0, -1, 16000, 2}, {0, 1, -1, 16000, 2},
        {16000, 2, 0, 16000, 2},  {16000, 2, -1, 16000, 2}, {8000, 1, 0, 8000, 1},    {44100, 2, 0, 44100, 2},
        {22050, 1, -1, 44100, 2}, {48000, 1, 0, 48000, 1},  {48000, 1, -1, 48000, 1}, {16000, 2, 0, 16000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nRate) + " Hz, " + std::to_string(c.nChannels));
        EXPECT_EQ(topo.SetStreamFormat(c.nRate, c.nChannels), c.nExpect);
        EXPECT_EQ(topo.GetWorkRate(), c.nWorkRate);
        EXPECT_EQ(topo.GetWorkChannels(), c.nWorkChannels);
    }
}

TEST_F(TopoRouting, StreamFormatFailingStepLogsItsLineAndCanBeRetried)
{
    struct Case {
        const char* pszLine;
        bool bRender; // the failure is the render devices', else the capture device's
    };
    const Case cases[] = {
        {"[Error][CKXTopo]: Set Input Format of Render-node Failed\n", true},
        {"[Error][CKXTopo]: Set Output Format of Capture-node Failed\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLine);
        testkit::CTestRnd* pRnd = devices.Renders().at(2);
        testkit::CTestCap* pCap = devices.Captures().at(0);
        (c.bRender ? pRnd->nInputFormatResult : pCap->nOutputFormatResult) = -1;
        {
            testkit::CDebugOutputCapture log;
            EXPECT_EQ(topo.SetStreamFormat(8000, 1), -1);
            EXPECT_NE(log.Joined().find(c.pszLine), std::string::npos) << log.Joined();
        }
        (c.bRender ? pRnd->nInputFormatResult : pCap->nOutputFormatResult) = 0;
        EXPECT_EQ(topo.SetStreamFormat(8000, 1), 0) << "a failed format is not the last applied one";
        EXPECT_EQ(topo.SetStreamFormat(8000, 1), -1);
        EXPECT_EQ(topo.SetStreamFormat(16000, 2), 0);
    }
}

TEST_F(TopoRouting, PacketDurationInFrames)
{
    CKXEnc* pEnc = Node<CKXEnc>("KXEnc");
    ASSERT_NE(pEnc, nullptr);
    const std::pair<int32_t, int32_t> cases[] = {{40, 2}, {0, 1}, {39, 1}, {1000, 10}, {-40, 1}, {200, 10}, {199, 9}};
    for (const auto& [nMs, nFrames] : cases) {
        EXPECT_EQ(topo.SetPacketDuration(nMs), 0);
        EXPECT_EQ(pEnc->GetFramesPerPacket(), nFrames) << nMs << " ms";
    }
}

TEST_F(TopoRouting, NoiseSuppressionSwitchIsTheNodes)
{
    CSpeexNsEx* pNs = Node<CSpeexNsEx>("CSpeexNsEx");
    ASSERT_NE(pNs, nullptr);
    EXPECT_FALSE(topo.IsNsEnabled());
    for (bool bOn : {true, false, true}) {
        EXPECT_EQ(topo.EnableNs(bOn), 0);
        EXPECT_EQ(pNs->IsNsEnabled(), bOn);
        EXPECT_EQ(topo.IsNsEnabled(), bOn);
    }
}

TEST_F(TopoRouting, CodecAndBitRateRepeatsAreRefused)
{
    EXPECT_EQ(topo.SetCodec(0x1006, false), 0);
    EXPECT_EQ(topo.SetCodec(0x1006, true), -1);
    EXPECT_EQ(topo.SetCodec(0x1002, false), 0);
    EXPECT_EQ(topo.SetBitRate(7999, false), -1);
    EXPECT_EQ(topo.SetBitRate(-8000, false), -1);
    EXPECT_EQ(topo.SetBitRate(8000, false), 0);
    EXPECT_EQ(topo.SetBitRate(8000, true), -1);
    EXPECT_EQ(topo.SetBitRate(24000, true), 0);
}

TEST_F(TopoRouting, SpeakerSwitchPausesAndReadiesTheRenderDevices)
{
    testkit::CDebugOutputCapture log;
    EXPECT_EQ(topo.EnableSpeaker(false), 0);
    EXPECT_FALSE(topo.IsSpeakerEnabled());
    for (testkit::CTestRnd* pRnd : devices.Renders()) {
        EXPECT_EQ(pRnd->nPauseCalls.load(), 1);
        EXPECT_EQ(pRnd->GetState(), RND_PAUSE);
        EXPECT_FALSE(pRnd->GetSpeakerFlag());
    }
    EXPECT_EQ(topo.EnableSpeaker(true), 0);
    EXPECT_TRUE(topo.IsSpeakerEnabled());
    for (testkit::CTestRnd* pRnd : devices.Renders()) {
        EXPECT_EQ(pRnd->GetState(), RND_READY);
        EXPECT_TRUE(pRnd->GetSpeakerFlag());
    }
    const std::string strLog = log.Joined();
    EXPECT_NE(strLog.find("[CKXTopo][EnableSpeaker] bEnable 0\n"), std::string::npos);
    EXPECT_NE(strLog.find("[CKXTopo][EnableSpeaker] bEnable 1\n"), std::string::npos);
    EXPECT_NE(strLog.find("[INFO] AudRnd -- State Change [PAUSE -> READY]\n"), std::string::npos) << strLog;
}

TEST_F(TopoRouting, RecorderPathAndDeviceChecks)
{
    EXPECT_EQ(topo.SetRecordPath(nullptr, u"b", u"c"), kNull);
    EXPECT_EQ(topo.SetRecordPath(u"a", nullptr, u"c"), kNull);
    EXPECT_EQ(topo.SetRecordPath(u"a", u"b", nullptr), kNull);
    EXPECT_EQ(topo.SetRecordPath(u"a", u"b", u"c"), 0);
    CRec* pRec = Node<CRec>("rec");
    ASSERT_NE(pRec, nullptr);
    EXPECT_EQ(pRec->GetFilePath(), u"abc");
    EXPECT_EQ(topo.CheckInputDevice(), 0);
    EXPECT_EQ(topo.CheckOutputDevice(), 0);
    EXPECT_EQ(topo.GetRenderStat(nullptr), 0);
    EXPECT_EQ(topo.ResetRenderStat(), 0);
    EXPECT_EQ(topo.ResetOldJitterStat(), 0);
}

// A topology whose node creation never ran.
class CBareTopo : public CKXTopo {
public:
    CBareTopo() : CKXTopo(NoNodes{}) {}
};

TEST(TopoRoutingMissing, EveryOperationAnswersItsMissingValue)
{
    CBareTopo topo;
    struct Case {
        const char* pszName;
        int32_t nResult;
        int32_t nExpect;
    };
    const Case cases[] = {
        {"EnableSpeaker", topo.EnableSpeaker(true), kNull},
        {"SetStreamFormat", topo.SetStreamFormat(8000, 1), 0},
        {"SetCodec", topo.SetCodec(0x1006, false), kNull},
        {"SetBitRate", topo.SetBitRate(16000, false), kNull},
        {"GetRenderStat", topo.GetRenderStat(nullptr), 0},
        {"ResetOldJitterStat", topo.ResetOldJitterStat(), 0},
        {"ResetRenderStat", topo.ResetRenderStat(), 0},
        {"SetRecordPath", topo.SetRecordPath(u"a", u"b", u"c"), kNull},
        {"StartRecorder", topo.StartRecorder(), kNull},
        {"StopRecorder", topo.StopRecorder(), kNull},
        {"CheckInputDevice", topo.CheckInputDevice(), -1},
        {"CheckOutputDevice", topo.CheckOutputDevice(), -1},
        {"EnableNs", topo.EnableNs(true), kNull},
        {"IsNsEnabled", topo.IsNsEnabled(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.nResult, c.nExpect) << c.pszName;
    // Without the devices the format is not applied: the same format again is not a repeat. It is still the
    // working format.
    EXPECT_EQ(topo.SetStreamFormat(8000, 1), 0);
    EXPECT_EQ(topo.GetWorkRate(), 8000);
    EXPECT_EQ(topo.GetWorkChannels(), 1);
}

} // namespace
