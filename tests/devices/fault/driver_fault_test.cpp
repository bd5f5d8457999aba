// A faulting sound driver during a real stream: the sound system raises a structured exception in one call. The
// devices catch it where the design names the call, with its log line; any other fault on a capture or render
// thread loses that step only. The process lives, the stream goes on once the driver recovers, and a stop ends
// the threads even while every call faults.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>

#include "devices/registry/ds_dev_list.h"
#include "devices/win/ds_in.h"
#include "devices/win/ds_out.h"
#include "platform/vsound/vsound.h"
#include "platform/win/system.h"
#include "tests/common/testkit.h"
#include "tests/devices/support/fake_notify.h"
#include "tests/devices/support/wait_until.h"

namespace devtest {
namespace {

constexpr int32_t kFrame = 48000 * 2 * 2 / 50; // 20 ms at 48 kHz stereo
// Real-time waits: generous, so that they hold with every core of the machine busy.
constexpr int kWaitMs = 10000;

vsound::SFailure Fault(uint64_t nCount)
{
    vsound::SFailure fault;
    fault.nCount = nCount;
    fault.bThrow = true;
    return fault;
}

// Counts the calls of op without failing any (the sound system counts only calls that have a failure set).
void CountCalls(const std::string& op) { vsound::InjectFailure(op, vsound::SFailure{UINT64_MAX, 1, 0}); }

// What the speakers played of the open stream so far.
uint64_t PlayedBytes()
{
    for (const vsound::SPlayedStream& stream : vsound::PlayedStreams(u"Speakers"))
        if (stream.bOpen) return stream.nDroppedBytes + stream.bytes.size();
    return 0;
}

void UseSoundSystem()
{
    platform::SetOsMajorVersion(6);
    vsound::Reset();
    vsound::SetPlayedLimit(vsound::kPlayedLimit);
    GetDSRenderList().ResetForTests();
    GetDSCaptureList().ResetForTests();
    CAudRndBase::ResetProcessStateForTests();
    CAudCapBase::ResetProcessStateForTests();
    CDSIn::ResetOverrunsForTests();
}

// A speaker whose stream ends (ToReady -> Pause -> Flush on the render thread) with its fault armed.
class CFaultAtPauseDSOut : public CDSOut {
public:
    std::string faultAtPause;
    int32_t Pause() override
    {
        if (!faultAtPause.empty() && !m_bArmed.exchange(true)) vsound::InjectFailure(faultAtPause, Fault(1));
        return CDSOut::Pause();
    }

private:
    std::atomic<bool> m_bArmed{false};
};

// A speaker playing what its chain hands out: nFrames frames, then nothing (the stream ends a second later), or
// frames for ever.
class CSpeaker {
public:
    explicit CSpeaker(int nFrames)
    {
        for (int i = 0; i < nFrames; ++i) notify.pullScript.push_back(PullAnswer{0, kFrame});
        notify.pullDefault = nFrames > 0 ? PullAnswer{3, 0} : PullAnswer{0, kFrame};
        dev.SetNotify(&notify);
        dev.SetInputMode(0, LINK_MODE_PULL);
    }
    ~CSpeaker()
    {
        dev.BeforeStopParser();
        dev.SetNotify(nullptr);
    }
    size_t Pulls() const { return notify.PullRequests().size(); }
    CFakeNotify notify;
    CFaultAtPauseDSOut dev;
};

// The microphone capturing on its own 20 ms timer.
class CMicrophone {
public:
    CMicrophone()
    {
        dev.SetNotify(&notify);
        dev.SetActive(true);
    }
    ~CMicrophone()
    {
        dev.BeforeStopParser();
        dev.SetNotify(nullptr);
    }
    size_t Frames() const
    {
        size_t n = 0;
        for (const BufRecord& r : notify.Delivered()) n += r.nLength > 0 ? 1 : 0;
        return n;
    }
    bool WaitForFrames(size_t nMore) const
    {
        const size_t nTarget = Frames() + nMore;
        return WaitUntil([&] { return Frames() >= nTarget; }, kWaitMs);
    }
    CFakeNotify notify;
    CDSIn dev;
};

class DriverFault : public ::testing::Test {
protected:
    void SetUp() override { UseSoundSystem(); }
    void TearDown() override
    {
        vsound::ClearFailures();
        UseSoundSystem();
    }
    bool WaitForLine(const std::string& line) const
    {
        return WaitUntil([&] { return m_log.Joined().find(line) != std::string::npos; }, kWaitMs);
    }
    testkit::CDebugOutputCapture m_log;
};

// ---- The calls whose fault the devices catch with their own line ------------------------------------------------

enum class ETrigger {
    EndOfStream, // the speaker's stream ends: ToReady -> Pause -> Flush on the render thread
    Stop,        // the microphone is stopped (BeforeStopParser)
    Resume,      // the suspended microphone becomes active again (SetActive -> Resume)
};

struct GuardedCall {
    ETrigger trigger;
    const char* pszOp;
    const char* pszLine;
};

void PrintTo(const GuardedCall& call, std::ostream* pOut) { *pOut << call.pszOp; }

class GuardedDriverFault : public DriverFault, public ::testing::WithParamInterface<GuardedCall> {};

INSTANTIATE_TEST_SUITE_P(
    Calls, GuardedDriverFault,
    ::testing::Values(
        GuardedCall{ETrigger::EndOfStream, "IDirectSoundBuffer::Lock", "[ERROR] DSO,Flush, memset error!"},
        GuardedCall{ETrigger::EndOfStream, "IDirectSoundBuffer::SetCurrentPosition",
                    "[ERROR] DSO,Flush, SetCurrentPosition error!"},
        GuardedCall{ETrigger::EndOfStream, "IDirectSoundBuffer::Stop", "[ERROR] DSO,Pause, Stop error!"},
        GuardedCall{ETrigger::Stop, "IDirectSoundCaptureBuffer::Stop",
                    "[ERROR][BeforeStopParser]: StopCapture except!\n"},
        GuardedCall{ETrigger::Stop, "IDirectSoundCaptureBuffer::Release", " UninitCapture except!, ok"},
        GuardedCall{ETrigger::Resume, "IDirectSoundCaptureBuffer::GetCurrentPosition",
                    " Resume, except hr=-2147467259 Resume GetCurrentPosition errorNo="},
        GuardedCall{ETrigger::Resume, "IDirectSoundCaptureBuffer::Start",
                    " Resume, except hr=-2147467259 Resume Start errorNo="}),
    [](const ::testing::TestParamInfo<GuardedCall>& info) {
        std::string name = info.param.pszOp;
        name = name.substr(name.find("::") + 2);
        return std::string(info.param.trigger == ETrigger::EndOfStream ? "Render" : "Capture") + name;
    });

TEST_P(GuardedDriverFault, IsCaughtWithItsLineAndTheStreamGoesOn)
{
    const GuardedCall& call = GetParam();
    if (call.trigger == ETrigger::EndOfStream) {
        CSpeaker speaker(10);
        speaker.dev.faultAtPause = call.pszOp;
        ASSERT_EQ(speaker.dev.AfterStartParser(), 0);
        ASSERT_TRUE(WaitForLine(call.pszLine));
        // The speaker returned to ready and its thread still asks for the next stream.
        EXPECT_TRUE(WaitUntil([&] { return speaker.dev.GetState() == RND_READY; }, kWaitMs));
        const size_t nPulls = speaker.Pulls();
        EXPECT_TRUE(WaitUntil([&] { return speaker.Pulls() >= nPulls + 5; }, kWaitMs));
        return;
    }
    CMicrophone mic;
    ASSERT_EQ(mic.dev.AfterStartParser(), 0);
    ASSERT_TRUE(mic.dev.IsRunning());
    ASSERT_TRUE(mic.WaitForFrames(3));
    if (call.trigger == ETrigger::Stop) {
        vsound::InjectFailure(call.pszOp, Fault(1));
        EXPECT_EQ(mic.dev.BeforeStopParser(), 0);
        EXPECT_FALSE(mic.dev.IsRunning());
        EXPECT_NE(m_log.Joined().find(call.pszLine), std::string::npos);
        // The next start captures again.
        ASSERT_EQ(mic.dev.AfterStartParser(), 0);
        EXPECT_TRUE(mic.dev.IsRunning());
        EXPECT_TRUE(mic.WaitForFrames(3));
        return;
    }
    // Inactive, the microphone is suspended after 21 reads; the fault waits in the resume.
    CountCalls("IDirectSoundCaptureBuffer::Stop");
    mic.dev.SetActive(false);
    ASSERT_TRUE(WaitUntil([] { return vsound::CallCount("IDirectSoundCaptureBuffer::Stop") > 0; }, kWaitMs));
    vsound::InjectFailure(call.pszOp, Fault(1));
    EXPECT_EQ(mic.dev.SetActive(true), 0);
    EXPECT_NE(m_log.Joined().find(call.pszLine), std::string::npos);
    // A later activation resumes a buffer that the fault left stopped; frames flow again.
    mic.dev.SetActive(false);
    mic.dev.SetActive(true);
    EXPECT_TRUE(mic.WaitForFrames(3));
    EXPECT_TRUE(mic.dev.IsRunning());
}

// ---- Every other call of a capture or render thread ---------------------------------------------------------------

struct ThreadCall {
    bool bRender;
    const char* pszOp;
};

void PrintTo(const ThreadCall& call, std::ostream* pOut) { *pOut << call.pszOp; }

class ThreadDriverFault : public DriverFault, public ::testing::WithParamInterface<ThreadCall> {};

INSTANTIATE_TEST_SUITE_P(Calls, ThreadDriverFault,
                         ::testing::Values(ThreadCall{true, "IDirectSoundBuffer::GetCurrentPosition"},
                                           ThreadCall{true, "IDirectSoundBuffer::Lock"},
                                           ThreadCall{true, "IDirectSoundBuffer::Unlock"},
                                           ThreadCall{false, "IDirectSoundCaptureBuffer::GetCurrentPosition"},
                                           ThreadCall{false, "IDirectSoundCaptureBuffer::Lock"},
                                           ThreadCall{false, "IDirectSoundCaptureBuffer::Unlock"}),
                         [](const ::testing::TestParamInfo<ThreadCall>& info) {
                             std::string name = info.param.pszOp;
                             name = name.substr(name.find("::") + 2);
                             return std::string(info.param.bRender ? "Render" : "Capture") + name;
                         });

// The call faults on every try for a while, then works again, then faults on every try through the stop.
TEST_P(ThreadDriverFault, LosesItsStepsOnlyAndAStopStillEndsTheThread)
{
    const ThreadCall& call = GetParam();
    const std::string line = call.bRender ? "[ERROR] CAudRndBase::SysThreadProc: driver fault caught, step dropped\n"
                                          : "[ERROR] CAudCapBase::SysThreadProc: driver fault caught, step dropped\n";
    auto faultFor = [&](auto streamMoves) {
        vsound::InjectFailure(call.pszOp, Fault(0));
        EXPECT_TRUE(WaitUntil([&] { return vsound::CallCount(call.pszOp) >= 5; }, kWaitMs));
        vsound::ClearFailures();
        EXPECT_TRUE(streamMoves());
        vsound::InjectFailure(call.pszOp, Fault(0));
    };
    if (call.bRender) {
        CSpeaker speaker(0);
        ASSERT_EQ(speaker.dev.AfterStartParser(), 0);
        ASSERT_TRUE(WaitUntil([&] { return speaker.dev.GetState() == RND_STARTED; }, kWaitMs));
        faultFor([&] {
            const uint64_t nPlayed = PlayedBytes();
            return WaitUntil([&] { return PlayedBytes() >= nPlayed + 10 * kFrame; }, kWaitMs);
        });
        EXPECT_EQ(speaker.dev.BeforeStopParser(), 0);
        EXPECT_EQ(speaker.dev.GetState(), RND_STOPPED);
    } else {
        CMicrophone mic;
        ASSERT_EQ(mic.dev.AfterStartParser(), 0);
        ASSERT_TRUE(mic.WaitForFrames(3));
        faultFor([&] { return mic.WaitForFrames(5); });
        EXPECT_EQ(mic.dev.BeforeStopParser(), 0);
        EXPECT_FALSE(mic.dev.IsRunning());
    }
    EXPECT_NE(m_log.Joined().find(line), std::string::npos);
}

} // namespace
} // namespace devtest
