// The topology's control routing over scripted devices: the working stream format with its refusals, failing
// steps and retry, the codec and bit-rate repeats, the speaker switch on the render devices, the recorder path,
// and the values every operation answers when its node is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "comp/libKXEng/netsink/kx_enc.h"
#include "comp/libKXEng/topo/kx_topo.h"
#include "nodes/mix/soft_mix.h"
#include "nodes/rec/rec.h"
#include "devices/base/rnd_state.h"
#include "platform/wmf/fake_wmf.h"
#include "tests/common/testkit.h"
#include "tests/kxeng/netsrc/packets.h"
#include "tests/kxeng/topo/fake_factory.h"
#include "tests/nodes/rec/rec_fixture.h"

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
    // Every node of that class in the graph, in graph order (the speakers' in speaker order).
    template <class T>
    std::vector<T*> Nodes()
    {
        std::vector<T*> nodes;
        for (CTopoNode* pNode : topo.GetNodes()) {
            if (T* p = dynamic_cast<T*>(pNode->GetParser())) nodes.push_back(p);
        }
        return nodes;
    }
    // Starts the graph with the capture device waiting for a wake-up nobody gives and render threads that end at
    // once: only what the test hands over moves.
    void StartQuiet()
    {
        devices.Captures().at(0)->MakeWakeEvent();
        for (testkit::CTestRnd* pRnd : devices.Renders()) pRnd->bManualLoop = true;
        ASSERT_EQ(topo.Start(), 0);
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
    // A refused rate does not become the last one given.
    EXPECT_EQ(topo.SetBitRate(7999, false), -1);
    EXPECT_EQ(topo.SetBitRate(24000, false), -1);
}

// The jitter delays reach every speaker's jitter buffer as they reach a buffer given them directly, with one
// line each.
TEST_F(TopoRouting, JitterDelayReachesEverySpeaker)
{
    CJitterEx reference;
    reference.SetJitterDelay(300, 200, 1000);
    const CJitterEx::DelayParams expect = reference.GetSnapshot().delay;
    ASSERT_NE(expect.nDefault, CJitterEx::DelayParams{}.nDefault) << "the values differ from the defaults";
    testkit::CDebugOutputCapture log;
    EXPECT_EQ(topo.SetJitterDelay(300, 200, 1000), 0);
    auto fields = [](const CJitterEx::DelayParams& d) {
        return std::make_tuple(d.nDefault, d.nMin, d.nMax, d.nTarget, d.nBufferCapMs, d.nRateClass, d.bDelaysSet);
    };
    const std::vector<CJitterEx*> jitters = Nodes<CJitterEx>();
    ASSERT_EQ(jitters.size(), 5u);
    for (size_t i = 0; i < jitters.size(); ++i)
        EXPECT_EQ(fields(jitters[i]->GetSnapshot().delay), fields(expect)) << "speaker " << i;
    EXPECT_EQ(testkit::CountOf(log.Joined(),
                               "[INFO] Ulbar CJitterEx: SetJitterDelay [nDefaultMS=300, nMinMS=200, nMaxMS=1000]\n"),
              5u);
}

// Switching the speakers off empties every speaker's jitter buffer, so nothing stale plays when they come back.
TEST_F(TopoRouting, SpeakerOffEmptiesEveryJitterBuffer)
{
    // No arrival gap a busy machine makes may reach the jitter buffers' timing.
    testkit::CManualClockScope clock;
    StartQuiet();
    constexpr int32_t kPackets = 4;
    for (uint32_t nSpeaker = 0; nSpeaker < 5; ++nSpeaker) {
        for (uint32_t i = 0; i < kPackets; ++i) {
            const netsrctest::Bytes packet =
                netsrctest::Audio(2, 0xFC, 0, (i + 1) * 320, 1, 2, 5, netsrctest::Frames(1, 40));
            ASSERT_EQ(topo.ReceiveNetPacket(packet.data(), static_cast<int32_t>(packet.size()),
                                            static_cast<int32_t>(1001 + nSpeaker), 0),
                      0);
        }
    }
    const std::vector<CJitterEx*> jitters = Nodes<CJitterEx>();
    ASSERT_EQ(jitters.size(), 5u);
    auto buffered = [&] {
        std::vector<int32_t> counts;
        for (CJitterEx* pJitter : jitters) counts.push_back(pJitter->GetSnapshot().nBuffered);
        return counts;
    };
    // The network source's thread delivers them; 10 s is only the bound of a stalled machine.
    const std::vector<int32_t> full(5, kPackets);
    for (int i = 0; i < 1000 && buffered() != full; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(buffered(), full);

    EXPECT_EQ(topo.EnableSpeaker(false), 0);
    EXPECT_EQ(buffered(), std::vector<int32_t>(5, 0));
    EXPECT_EQ(topo.EnableSpeaker(true), 0);
    EXPECT_EQ(buffered(), std::vector<int32_t>(5, 0));
    EXPECT_EQ(topo.Stop(), 0) << "the threads end before the clock goes";
}

// What the recording holds: the local side only with the microphone on, the speakers only with them on. The
// capture mixer's and the render threads' hand-overs are made here, one frame each; the stop mixes them into
// one last frame.
TEST_F(TopoRouting, MicrophoneAndSpeakerSwitchesDecideWhatIsRecorded)
{
    using Samples = std::vector<int16_t>;
    constexpr size_t kFrameSamples = 1920; // 20 ms at 48000 Hz stereo
    const Samples local(kFrameSamples, 1000);
    const Samples remote(kFrameSamples, 200);
    Samples both(kFrameSamples, 0);
    SoftMix16(both.data(), local.data(), kFrameSamples);
    SoftMix16(both.data(), remote.data(), kFrameSamples);
    struct Case {
        bool bMic;
        bool bSpeaker;
        std::vector<Samples> frames;
    };
    const Case cases[] = {
        {true, true, {both}},
        {false, true, {remote}},
        {true, false, {local}},
        {false, false, {}},
    };
    platform::CFakeWmf wmf;
    StartQuiet();
    CRec* pRec = Node<CRec>("rec");
    ASSERT_NE(pRec, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("microphone ") + (c.bMic ? "on" : "off") + ", speakers " + (c.bSpeaker ? "on" : "off"));
        ASSERT_EQ(topo.EnableMic(c.bMic), 0);
        ASSERT_EQ(topo.EnableSpeaker(c.bSpeaker), 0);
        const size_t nBefore = wmf.SampleCount();
        ASSERT_EQ(topo.StartRecorder(), 0);
        EXPECT_EQ(pRec->ProcessInput(1, rectest::MakeBuf(local, 48000, 2).Get()), 0);
        EXPECT_EQ(pRec->ProcessInput(6, rectest::MakeBuf(remote, 48000, 2).Get()), 0);
        ASSERT_EQ(topo.StopRecorder(), 0);
        std::vector<Samples> frames;
        const std::vector<platform::FakeWmfSample> samples = wmf.Samples();
        for (size_t i = nBefore; i < samples.size(); ++i) {
            Samples frame(samples[i].data.size() / 2);
            std::memcpy(frame.data(), samples[i].data.data(), frame.size() * 2);
            frames.push_back(frame);
        }
        EXPECT_EQ(frames, c.frames);
    }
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
    static const uint8_t kPacket[3] = {0x00, 0x02, 0x00};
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
        {"SetNetworkSink", topo.SetNetworkSink(nullptr), kNull},
        {"ReceiveNetPacket (user)", topo.ReceiveNetPacket(kPacket, 3, 1, 0), kNull},
        {"ReceiveNetPacket (type)", topo.ReceiveNetPacket(kPacket, 3, 1), kNull},
        {"ReceiveEOS (user)", topo.ReceiveEOS(1, 0), kNull},
        {"ReceiveEOS (stream)", topo.ReceiveEOS(1u), kNull},
        {"SetUserID", topo.SetUserID(7), kNull},
        {"EnableLoopRender", topo.EnableLoopRender(true), kNull},
        {"SetFEC", topo.SetFEC(0, 1, 1, 1), kNull},
        {"SetPacketDuration", topo.SetPacketDuration(40), kNull},
        {"PlayTestSound", topo.PlayTestSound(kPacket, 3), -1},
        {"StopTestSound", topo.StopTestSound(), -1},
        {"EnableMic", topo.EnableMic(true), kNull},
        {"IsMicEnabled", topo.IsMicEnabled(), 0},
        {"IsSpeakerEnabled", topo.IsSpeakerEnabled(), 0},
        {"IsMicDeviceRunning", topo.IsMicDeviceRunning(), 0},
        {"IsSpeakerDeviceRunning", topo.IsSpeakerDeviceRunning(), 0},
        {"EnableVad", topo.EnableVad(false), kNull},
        {"IsVadEnabled", topo.IsVadEnabled(), 1},
        {"EnableAgc", topo.EnableAgc(true), kNull},
        {"IsAgcEnabled", topo.IsAgcEnabled(), 1},
        {"SetJitterDelay", topo.SetJitterDelay(300, 200, 1000), 0},
        {"SetJitterWindow", topo.SetJitterWindow(20000), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.nResult, c.nExpect) << c.pszName;
    // Without the devices the format is not applied: the same format again is not a repeat. It is still the
    // working format.
    EXPECT_EQ(topo.SetStreamFormat(8000, 1), 0);
    EXPECT_EQ(topo.GetWorkRate(), 8000);
    EXPECT_EQ(topo.GetWorkChannels(), 1);
}

} // namespace
