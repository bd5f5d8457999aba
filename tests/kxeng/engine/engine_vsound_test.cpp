// One engine over the virtual sound system as a host runs it: a tone on the default microphone leaves as voice
// packets through the host's sink, and with loop rendering the engine plays its own stream on the speakers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>

#include "platform/vsound/feed.h"
#include "platform/vsound/vsound.h"
#include "platform/win/sync.h"
#include "tests/common/fail_alloc.h"
#include "tests/common/testkit.h"
#include "zavo_engine.h"
#include "zavo_kx.h"

namespace {

class CCountingSink : public CNetworkSink {
public:
    int32_t SendPacket(const void*, int32_t, int32_t) override
    {
        ++nPackets;
        return 0;
    }
    int32_t SendEOS(int32_t) override { return 0; }
    std::atomic<int32_t> nPackets{0};
};

template <class F>
bool WaitFor(F&& fnDone, int nMs = 5000)
{
    for (int i = 0; i < nMs / 10 && !fnDone(); ++i) Sleep(10);
    return fnDone();
}

// The loudest sample played so far on an endpoint.
int PeakPlayed(const std::u16string& endpoint)
{
    int nPeak = 0;
    for (const vsound::SPlayedStream& stream : vsound::PlayedStreams(endpoint)) {
        const auto* pSamples = reinterpret_cast<const int16_t*>(stream.bytes.data());
        for (size_t i = 0; i < stream.bytes.size() / 2; ++i) nPeak = std::max(nPeak, std::abs(int(pSamples[i])));
    }
    return nPeak;
}

TEST(EngineOverVirtualSound, ToneLeavesAsPacketsAndLoopsBackToTheSpeakers)
{
    vsound::Reset();
    vsound::SetPlayedLimit(vsound::kPlayedLimit);
    ASSERT_TRUE(vsound::SetInputFeed(u"Microphone", vsound::MakeGenerator(vsound::EGenerator::Sine, 440.0, 8000.0)));

    CSpeechEngine* pEngine = ZAVO_CreateEngine();
    ASSERT_NE(pEngine, nullptr);
    CCountingSink sink;
    ASSERT_EQ(pEngine->SetNetworkSink(&sink), 0);
    ASSERT_EQ(pEngine->Init(), 0);
    // A steady tone is not speech to the voice-activity detector: let every block through.
    ASSERT_EQ(pEngine->EnableVad(false), 0);
    ASSERT_EQ(pEngine->EnableMic(true), 0);
    ASSERT_EQ(pEngine->Start(), 0);
    EXPECT_TRUE(WaitFor([&] { return sink.nPackets.load() >= 10; })) << sink.nPackets.load() << " packets";

    const int nPeakBefore = PeakPlayed(u"Speakers");
    ASSERT_EQ(pEngine->EnableLoopRender(true), 0);
    EXPECT_TRUE(WaitFor([&] { return PeakPlayed(u"Speakers") > 1000; }))
        << "peak " << PeakPlayed(u"Speakers") << ", before " << nPeakBefore;

    EXPECT_EQ(pEngine->Stop(), 0);
    EXPECT_EQ(ZAVO_DestroyEngine(pEngine), 0);
}

// Selecting the microphone on a running engine opens the device again. Out of memory anywhere in it is a
// result, never an exception, and the engine still selects afterwards.
TEST(EngineOverVirtualSound, MicrophoneSelectionFailingInTurn)
{
    vsound::Reset();
    CSpeechEngine* pEngine = ZAVO_CreateEngine();
    ASSERT_NE(pEngine, nullptr);
    ASSERT_EQ(pEngine->Init(), 0);
    ASSERT_EQ(pEngine->Start(), 0);
    CMicControl* pMic = nullptr;
    ASSERT_EQ(pEngine->GetMicControl(&pMic), 0);
    int32_t nSel = 0;
    ASSERT_EQ(pMic->GetSelCapDev(&nSel), 0);
    long nFailed = 0;
    for (long n = 1;; ++n) {
        bool bFailed;
        {
            testkit::CFailNthAllocation fail(n);
            EXPECT_NO_THROW(pMic->SelCapDev(nSel - 1)) << n;
            bFailed = fail.Failed();
        }
        if (!bFailed) break;
        ++nFailed;
    }
    EXPECT_GT(nFailed, 0);
    EXPECT_EQ(pMic->SelCapDev(nSel - 1), 0);
    EXPECT_EQ(pEngine->Stop(), 0);
    EXPECT_EQ(ZAVO_DestroyEngine(pEngine), 0);
}

// A sound driver that faults (a structured exception) inside a call the host makes: the call fails with a log
// line instead of taking the host down, and the same call succeeds once the driver answers again.
TEST(EngineOverVirtualSound, DriverFaultInAHostCallFailsThatCallOnly)
{
    struct Row {
        const char* pszOp;
        std::function<int32_t(CSpeechEngine*, CSpeakerControl*, CMicControl*)> fnCall;
    };
    const Row rows[] = {
        {"IAudioEndpointVolume::GetMute", [](CSpeechEngine* e, CSpeakerControl*, CMicControl*) {
             return e->CheckOutputDevice();
         }},
        {"IAudioEndpointVolume::GetMasterVolumeLevelScalar",
         [](CSpeechEngine*, CSpeakerControl*, CMicControl* m) {
             int32_t nVol = 0;
             return m->GetCapDevVol(&nVol);
         }},
    };
    vsound::Reset();
    CSpeechEngine* pEngine = ZAVO_CreateEngine();
    ASSERT_NE(pEngine, nullptr);
    ASSERT_EQ(pEngine->Init(), 0);
    ASSERT_EQ(pEngine->Start(), 0);
    CSpeakerControl* pSpeaker = nullptr;
    CMicControl* pMic = nullptr;
    ASSERT_EQ(pEngine->GetSpeakerControl(&pSpeaker), 0);
    ASSERT_EQ(pEngine->GetMicControl(&pMic), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszOp);
        testkit::CDebugOutputCapture log;
        vsound::SFailure fault;
        fault.nCount = 0;
        fault.bThrow = true;
        vsound::InjectFailure(row.pszOp, fault);
        int32_t nResult = 0;
        EXPECT_NO_THROW(nResult = row.fnCall(pEngine, pSpeaker, pMic));
        EXPECT_GT(vsound::CallCount(row.pszOp), 0u) << "the call never reached the driver";
        EXPECT_EQ(nResult, RES_FAIL);
        EXPECT_EQ(testkit::CountOf(log.Joined(), "[ERROR] Engine -- driver fault in a host call, call failed\n"), 1u);
        vsound::ClearFailures();
        EXPECT_EQ(row.fnCall(pEngine, pSpeaker, pMic), 0);
    }
    EXPECT_EQ(pEngine->Stop(), 0);
    EXPECT_EQ(ZAVO_DestroyEngine(pEngine), 0);
}

}  // namespace
