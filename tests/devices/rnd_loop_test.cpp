// The render loops pass by pass: a started node whose thread body the test runs itself, over a scripted
// upstream and a device queue that drains at the byte rate on the manual clock.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "audiodsp/base/dsp_interfaces.h"
#include "tests/common/testkit.h"
#include "tests/devices/support/scripted_rnd.h"

using devtest::CFakeRecorder;
using devtest::CScriptedRnd;
using devtest::PullAnswer;

namespace {

using testkit::CountOf;

// A pull-mode node started with the thread body left to the test.
struct PullRig {
    explicit PullRig(int32_t nBufferMs = 500) : rnd(nBufferMs)
    {
        rnd.bManualLoop = true;
        rnd.LinkPull();
        rnd.SetRecorder(&recorder);
        // Applies once the script is used up. Scenarios that want the default answer instead clear
        // this flag first.
        rnd.notify.bNoBufferAfterScript = true;
    }
    // Starts the node and then runs the part of the thread body that comes before the first pass.
    // A test that gets true here closes the loop with PullLoopEnd.
    bool Begin()
    {
        return rnd.AfterStartParser() == 0 && rnd.PullLoopBegin() == 0;
    }
    // nPasses passes, the clock moving nAdvanceMs after each.
    void Passes(int nPasses, int nAdvanceMs = 20)
    {
        for (int i = 0; i < nPasses; ++i) {
            rnd.PullOnce(&state);
            clock.AdvanceMs(nAdvanceMs);
        }
    }
    // Each answer is one 20 ms frame at 48000 Hz stereo, 16 bits: 960 * 4 = 3840 bytes.
    void Data(int n, int16_t nSample = 1000, uint32_t nFlags = 0)
    {
        for (int i = 0; i < n; ++i) rnd.notify.pullScript.push_back(PullAnswer{0, 3840, nSample, nFlags});
    }
    // Answers with code 3 and no bytes. The flag word separates a gap announced with DBF_NODATA
    // from a plain shortage, for which a scenario passes 0.
    void Gaps(int n, uint32_t nFlags = DBF_NODATA)
    {
        for (int i = 0; i < n; ++i) rnd.notify.pullScript.push_back(PullAnswer{3, 0, 0, nFlags});
    }
    size_t Pulls() const { return rnd.notify.PullRequests().size(); }
    RenderStat Stat()
    {
        RenderStat stat{};
        rnd.GetStat(&stat);
        return stat;
    }
    size_t Logged(const std::string& what) const { return CountOf(log.Joined(), what); }

    // The clock and log are declared before the node so that they are in place while it is built
    // and torn down. The recorder also comes first because the node keeps a pointer to it.
    testkit::CManualClockScope clock;
    testkit::CDebugOutputCapture log;
    CFakeRecorder recorder;
    CScriptedRnd rnd;
    CScriptedRnd::PullLoopState state;
};

struct Scenario {
    const char* pszName;
    // Runs between Begin and PullLoopEnd, both called by the test body, so a scenario has to leave
    // the loop in a state that can still be ended.
    std::function<void(PullRig&)> fnRun;
    int32_t nBufferMs = 500; // the device's buffering: 500 DirectSound-like, 1000 waveOut-like
};

const Scenario kPullScenarios[] = {
    {"no_data_before_the_first_frame",
     [](PullRig& r) {
         // Before a first frame there is nothing to pad: three passes write nothing, the node
         // stays ready, and the break is logged once instead of once per pass.
         r.rnd.notify.bNoBufferAfterScript = false;
         r.Passes(3);
         EXPECT_TRUE(r.rnd.Writes().empty());
         EXPECT_EQ(r.rnd.GetState(), RND_READY);
         EXPECT_EQ(r.Logged("[INFO] CAudRndBase: Pull Mode Break, ch 2\n"), 1u);
     }},
    {"pulls_stop_at_200ms_queued",
     [](PullRig& r) {
         r.rnd.notify.bNoBufferAfterScript = false;
         r.rnd.notify.pullDefault = PullAnswer{0, 3840};
         // Ten frames of 20 ms reach the 200 ms limit. The second pass finds the queue full and
         // the clock moves 60 ms only after it, so the third finds 140 ms and pulls three frames.
         r.Passes(1, 0);
         EXPECT_EQ(r.Pulls(), 10u);
         EXPECT_EQ(r.rnd.GetState(), RND_STARTED) << "three frames written start the device";
         r.Passes(1, 60);
         EXPECT_EQ(r.Pulls(), 10u) << "200 ms queued: no pull";
         r.Passes(1, 0);
         EXPECT_EQ(r.Pulls(), 13u) << "60 ms played: three frames refill it";
     }},
    {"at_most_ten_pulls_per_pass",
     [](PullRig& r) {
         // Refused writes keep the queue empty, so the 200 ms limit cannot end the pulling. Only
         // the cap of ten per pass does, giving 20 pulls over two passes.
         r.rnd.bRefuseWrites = true;
         r.rnd.notify.bNoBufferAfterScript = false;
         r.rnd.notify.pullDefault = PullAnswer{0, 3840};
         r.Passes(2);
         EXPECT_EQ(r.Pulls(), 20u);
     }},
    {"pull_request_words",
     [](PullRig& r) {
         // The fourth request goes out after three writes, so it carries 3 * 200000 = 600000 in
         // 100 ns units as its timestamp and 60 in its millisecond word.
         r.Data(4);
         r.Passes(1, 0);
         const auto requests = r.rnd.notify.PullRequests();
         ASSERT_GE(requests.size(), 4u);
         EXPECT_EQ(requests[0].nUserLo, 0) << "no frame written yet: 0 ms";
         EXPECT_EQ(requests[3].nTimestamp, 600000) << "stamped with the clock base";
         EXPECT_EQ(requests[3].nFlags, DBF_TSO);
         EXPECT_EQ(requests[3].nUserLo, 60);
         EXPECT_EQ(requests[3].nUserHi, 0);
     }},
    {"watchdog_restarts_on_the_201st_idle_wake",
     [](PullRig& r) {
         r.rnd.notify.bNoBufferAfterScript = false;
         r.rnd.notify.pullDefault = PullAnswer{0, 3840};
         r.Passes(1);
         // The first pass filled the queue, and the stalled device no longer drains it, so each
         // later pass is an idle wake. 200 of them are tolerated, and the next one rebuilds the
         // device.
         r.rnd.bStalled = true;
         r.Passes(200);
         EXPECT_EQ(r.rnd.nInitCalls.load(), 1);
         r.Passes(1);
         EXPECT_EQ(r.rnd.nInitCalls.load(), 2);
         EXPECT_EQ(r.Logged("[Info][CAudRndBase][ForceReStart]: SampleRate: 48000, ch: 2\n"), 1u);
         EXPECT_EQ(r.Logged("[Info][CAudRndBase][ForceReStart]: Render-thread is running, Reinitialize\n"), 1u);
         // The format-change message comes one pass after the rebuild itself.
         r.Passes(1);
         EXPECT_EQ(r.Logged("[INFO][CAudRndBase]: In Format Change, Reinitialize Device\n"), 1u);
     }},
    {"recorder_gets_every_frame_and_null_in_gaps",
     [](PullRig& r) {
         // Five frames, three gaps and two frames are exactly the ten pulls of one pass, so one
         // pass produces all ten recorder calls in script order.
         r.Data(5);
         r.Gaps(3);
         r.Data(2);
         r.Passes(1, 0);
         const auto calls = r.recorder.Calls();
         const std::vector<std::pair<int32_t, bool>> expected{{2, true},  {2, true},  {2, true}, {2, true},
                                                               {2, true},  {2, false}, {2, false}, {2, false},
                                                               {2, true},  {2, true}};
         EXPECT_EQ(calls, expected);
         r.recorder.bRecording = false;
         r.Data(1);
         // Makes room in the queue, since a full one could prevent the pull and the recorder would
         // then stay quiet for the wrong reason.
         r.clock.AdvanceMs(20);
         r.Passes(1);
         EXPECT_EQ(r.recorder.Calls().size(), expected.size()) << "not recording: nothing fed";
     },
     1000},
    {"fifty_silent_frames_then_data_keep_playing",
     [](PullRig& r) {
         r.Data(3);
         r.Gaps(50);
         r.Data(1);
         // 54 answers at ten per pass need six passes, so twelve are ample. Moving 200 ms each
         // time drains a full queue before the next pass.
         r.Passes(12, 200);
         const RenderStat s = r.Stat();
         // The run of exactly 50 lands in slot 9. It stays one frame short of the length that
         // sends the node back to ready, so all of it counts as break time.
         EXPECT_EQ(s.nRunHistogram[9], 1);
         EXPECT_EQ(s.nSilentFrames, 50);
         EXPECT_EQ(s.nFramesRendered, 54);
         EXPECT_EQ(s.nSilenceRunsEnded, 1);
         EXPECT_EQ(s.nBreakTime, 50 * 200000);
         EXPECT_EQ(r.rnd.nToReadyCalls.load(), 0);
     }},
    {"fifty_first_silent_frame_returns_to_ready",
     [](PullRig& r) {
         audiodsp::IDsp* pDsp = nullptr;
         ASSERT_EQ(audiodsp::CreateDsp(audiodsp::DSP_FADE, &pDsp), 0);
         auto* pFade = dynamic_cast<audiodsp::IFadeInout*>(pDsp);
         // Any value other than 120 would do: reading 120 afterwards then proves that the return
         // to ready set the fade time.
         pFade->SetFadeTime(1000);
         r.rnd.SetFade(pFade);
         r.Data(3);
         // One gap more than in the scenario above. The 51st silent frame ends the stream, so the
         // whole run is left out of the statistics and only 3 + 1 real frames are counted as
         // rendered.
         r.Gaps(51);
         r.Data(1);
         r.Passes(12, 200);
         const RenderStat s = r.Stat();
         EXPECT_EQ(r.rnd.nToReadyCalls.load(), 1);
         EXPECT_EQ(s.nSilentFrames, 0) << "the run that ended the stream is not counted";
         EXPECT_EQ(s.nFramesRendered, 4);
         EXPECT_EQ(s.nRunHistogram[9], 0);
         EXPECT_EQ(s.nRunHistogram[0], 1) << "the first frame after ready ends a run of 1";
         EXPECT_EQ(pFade->GetFadeTime(), 120);
         EXPECT_EQ(pFade->GetFadeType(), -1);
     }},
    {"gap_with_60ms_queued_is_not_padded",
     [](PullRig& r) {
         r.Data(5);
         // These gaps carry no flag. With five frames, or 100 ms, still queued, no silence is
         // written for them.
         r.Gaps(3, 0);
         r.Passes(1, 0);
         EXPECT_EQ(r.rnd.SilentWrites(), 0);
         EXPECT_EQ(r.Logged("Pull Mode Break"), 0u);
         // 50 ms remain, which is below the mark, so one silent frame is written. That brings the
         // queue to 70 ms, and padding stops there.
         r.clock.AdvanceMs(50);
         r.Passes(1, 0);
         EXPECT_EQ(r.rnd.SilentWrites(), 1);
         EXPECT_EQ(r.Logged("Pull Mode Break"), 1u);
     }},
    {"gain_two_saturates",
     [](PullRig& r) {
         // 20000 * 2 = 40000 is clipped to 32767 and -40000 to -32768; without the clipping both
         // samples would wrap round and change sign.
         r.rnd.SetGain(2.0f);
         r.Data(1, 20000);
         r.Data(1, -20000);
         r.Passes(1, 0);
         const auto writes = r.rnd.Writes();
         ASSERT_EQ(writes.size(), 2u);
         EXPECT_EQ(writes[0].nFirstSample, 32767);
         EXPECT_EQ(writes[1].nFirstSample, -32768);
         int32_t nLevel = 0;
         r.rnd.GetLevel(&nLevel);
         EXPECT_EQ(nLevel, 65535);
     }},
    {"format_reply_rebuilds_before_the_frame",
     [](PullRig& r) {
         // The reply names 16000 Hz mono, for which one frame is 16000 / 50 * 2 = 640 bytes. The
         // rebuild first writes a silence frame of that size, then the frame itself.
         r.rnd.notify.pullScript.push_back(PullAnswer{0, 640, 7, 0, 16000, 1});
         r.Passes(1, 0);
         const auto writes = r.rnd.Writes();
         ASSERT_GE(writes.size(), 2u);
         EXPECT_EQ(r.rnd.nInitCalls.load(), 2);
         EXPECT_EQ(writes[0].bSilence, 1);
         EXPECT_EQ(writes[0].nLen, 640);
         EXPECT_EQ(writes[1].bSilence, 0);
         EXPECT_EQ(writes[1].nLen, 640);
         EXPECT_EQ(r.Stat().nSampleRate, 16000);
     }},
    {"first_flag_restarts_the_frame_count",
     [](PullRig& r) {
         r.Data(5);
         // Five frames are already counted when this one arrives. The flag clears the count before
         // the frame is added, so 1 is left and not 6.
         r.Data(1, 5, DBF_FIRST);
         r.Passes(1, 0);
         EXPECT_EQ(r.rnd.m_nFramesWritten.load(), 1);
     }},
    {"break_time_saturates",
     [](PullRig& r) {
         r.Data(1);
         // 220 runs of 49 silent frames make 10780 * 200000 = 2156000000, just over INT32_MAX, so
         // a plain sum would turn negative. Runs of 49 stay below the 51st silent frame that would
         // send the node back to ready.
         for (int i = 0; i < 220; ++i) {
             r.Gaps(49);
             r.Data(1);
         }
         // The script holds 1 + 220 * 50 = 11001 answers, and 1200 passes of up to ten pulls are
         // enough to use them up.
         r.Passes(1200, 200);
         EXPECT_TRUE(r.rnd.notify.pullScript.empty());
         EXPECT_EQ(r.Stat().nBreakTime, INT32_MAX);
         EXPECT_EQ(r.rnd.nToReadyCalls.load(), 0);
     }},
    {"device_resumes_once_three_frames_are_written",
     [](PullRig& r) {
         // 60 ms queued is below the 120 ms that also starts playback: the frame count alone starts it here.
         r.Data(2);
         r.Passes(1, 0);
         EXPECT_EQ(r.rnd.GetState(), RND_READY) << "two frames written";
         r.Data(1);
         r.Passes(1, 0);
         EXPECT_EQ(r.rnd.GetState(), RND_STARTED) << "the third frame written starts playback";
     }},
    {"partly_taken_silence_does_not_move_the_clock_a_frame",
     [](PullRig& r) {
         r.Data(1);
         r.Passes(1, 0);
         // From here the device takes 1920 of the 3840 bytes offered, until -1 lifts the limit
         // again.
         r.rnd.nWriteLimit = 3840 / 2;
         r.Gaps(1);
         r.Passes(1, 0);
         ASSERT_EQ(r.rnd.SilentWrites(), 1);
         r.rnd.nWriteLimit = -1;
         r.Data(1);
         r.Passes(1, 0);
         // Each pull request carries the clock base.
         const auto requests = r.rnd.notify.PullRequests();
         ASSERT_EQ(requests.size(), 3u);
         EXPECT_EQ(requests[1].nTimestamp, 200000) << "one frame written";
         EXPECT_LT(requests[2].nTimestamp, 400000) << "half a frame of silence taken is not a frame played";
     }},
    {"paused_device_is_left_alone",
     [](PullRig& r) {
         r.rnd.Pause();
         // Frames are waiting upstream, so the missing pulls can only be due to the pause.
         r.Data(2);
         r.Passes(3);
         EXPECT_EQ(r.Pulls(), 0u);
     }},
};

class PullLoopTest : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override { CAudRndBase::ResetProcessStateForTests(); }
};

// Scenarios leave the node ready, started or paused, and from each of these PullLoopEnd has to
// return 0 and leave it stopped.
TEST_P(PullLoopTest, Scenario)
{
    PullRig rig(GetParam().nBufferMs);
    ASSERT_TRUE(rig.Begin());
    GetParam().fnRun(rig);
    EXPECT_EQ(rig.rnd.PullLoopEnd(), 0u);
    EXPECT_EQ(rig.rnd.GetState(), RND_STOPPED);
}

// The table's names become test names, so they have to be unique and may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, PullLoopTest, ::testing::ValuesIn(kPullScenarios),
                         [](const auto& info) { return std::string(info.param.pszName); });

// The decoder's reply words give the format of the frame it answered with: a new rate or a new channel count
// alone rebuilds the device for it before the frame is written, else the frame plays in the old format (stereo
// as mono at half speed). A reply without a rate or without channels names no format.
struct FormatReply {
    const char* pszName;
    int32_t nRate, nChannels;           // the input type when the frame comes
    int32_t nReplyRate, nReplyChannels; // the frame's reply words
    int32_t nPlayRate, nPlayChannels;   // the format it is played in
};

const FormatReply kFormatReplies[] = {
    {"stereo_at_the_mono_rate", 16000, 1, 16000, 2, 16000, 2},
    {"mono_at_the_stereo_rate", 48000, 2, 48000, 1, 48000, 1},
    {"new_rate_same_channels", 16000, 1, 32000, 1, 32000, 1},
    {"same_format", 16000, 2, 16000, 2, 16000, 2},
    {"no_rate_in_the_reply", 16000, 1, 0, 2, 16000, 1},
    {"no_channels_in_the_reply", 16000, 1, 48000, 0, 16000, 1},
};

class FormatReplyTest : public ::testing::TestWithParam<FormatReply> {
protected:
    void SetUp() override { CAudRndBase::ResetProcessStateForTests(); }
};

TEST_P(FormatReplyTest, ANewRateOrChannelCountRebuildsTheDeviceBeforeTheFrame)
{
    const FormatReply& c = GetParam();
    PullRig rig;
    ASSERT_EQ(rig.rnd.SetInputFormat(c.nRate, c.nChannels), 0); // stopped: only the type changes
    ASSERT_TRUE(rig.Begin());
    // The format set up above may have logged lines of its own, so the last check looks only at
    // what is logged from here on.
    const size_t nLogStart = rig.log.Joined().size();
    // The size of one 20 ms frame in the format it is played in: 32000 Hz mono gives 32000 / 50 *
    // 1 * 2 = 1280 bytes.
    const int32_t nFrameBytes = c.nPlayRate / 50 * c.nPlayChannels * 2;
    rig.rnd.notify.pullScript.push_back(PullAnswer{0, nFrameBytes, 7, 0, c.nReplyRate, c.nReplyChannels});
    rig.Passes(1, 0);

    // A rebuild shows up as a second init and as one extra silence write ahead of the frame.
    const bool bNewFormat = c.nPlayRate != c.nRate || c.nPlayChannels != c.nChannels;
    EXPECT_EQ(rig.rnd.nInitCalls.load(), bNewFormat ? 2 : 1);
    const RenderStat stat = rig.Stat();
    EXPECT_EQ(stat.nSampleRate, c.nPlayRate);
    EXPECT_EQ(stat.nChannels, c.nPlayChannels);
    const auto writes = rig.rnd.Writes();
    ASSERT_EQ(writes.size(), bNewFormat ? 2u : 1u);
    if (bNewFormat) {
        EXPECT_EQ(writes[0].bSilence, 1) << "the rebuilt device's silence frame";
        EXPECT_EQ(writes[0].nLen, nFrameBytes);
    }
    EXPECT_EQ(writes.back().bSilence, 0);
    EXPECT_EQ(writes.back().nLen, nFrameBytes);
    // SetInputFormat logs even when the format is not new, so an empty log shows that it was not
    // called for this frame at all.
    if (!bNewFormat) {
        EXPECT_EQ(CountOf(rig.log.Joined().substr(nLogStart), "[Info][CAudRndBase][SetInputFormat]"), 0u);
    }
    EXPECT_EQ(rig.rnd.PullLoopEnd(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Replies, FormatReplyTest, ::testing::ValuesIn(kFormatReplies),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST(PullLoopStartTest, FailedStartDeviceEndsStopped)
{
    PullRig rig;
    testkit::CDebugOutputCapture& log = rig.log;
    rig.rnd.nStartResult = -7;
    // AfterStartParser still succeeds, because the device is started by the loop body.
    // PullLoopBegin is called directly since Begin would reduce its code to a bool.
    ASSERT_EQ(rig.rnd.AfterStartParser(), 0);
    EXPECT_EQ(rig.rnd.PullLoopBegin(), -7);
    EXPECT_EQ(rig.rnd.GetState(), RND_STOPPED);
    EXPECT_EQ(CountOf(log.Joined(), "[WARNING] CAudRndBase: Start Device Failed !!\n"), 1u);
    EXPECT_EQ(CountOf(log.Joined(), "[INFO] AudRnd -- State Change [STOPPED  -> STARTING]\n"), 1u);
    EXPECT_EQ(CountOf(log.Joined(), "[INFO] AudRnd -- State Change [STARTING -> STOPPED ]\n"), 1u);
    EXPECT_EQ(rig.rnd.IsRunning(), 1) << "the node stays marked running until it is stopped";
}

// A push-mode node started with the thread body left to the test.
struct PushRig {
    PushRig()
    {
        rnd.bManualLoop = true;
        rnd.SetInputMode(0, LINK_MODE_PUSH);
    }
    // A buffer with DBF_EOS carries no data. The test drops its own reference straight after
    // handing the buffer over.
    void Push(int n, uint32_t nFlags = 0)
    {
        for (int i = 0; i < n; ++i) {
            CDatBuf* p = devtest::NewBuffer(nFlags & DBF_EOS ? 0 : 3840);
            p->SetFlags(nFlags);
            rnd.ProcessInput(0, p);
            p->Release();
        }
    }
    // Passes until the loop ends (at most nMax), the clock moving 20 ms after each; the passes run.
    int RunToEnd(int nMax)
    {
        // Returns the number of the pass that ended the loop, counted from 1, or -1 if none did.
        // The clock is not moved after that last pass.
        for (int i = 1; i <= nMax; ++i) {
            if (rnd.PushOnce(&state) == CScriptedRnd::EPass::End) return i;
            clock.AdvanceMs(20);
        }
        return -1;
    }
    size_t Logged(const std::string& what) const { return CountOf(log.Joined(), what); }
    testkit::CManualClockScope clock;
    testkit::CDebugOutputCapture log;
    CScriptedRnd rnd;
    CScriptedRnd::PushLoopState state;
};

TEST(PushLoopTest, EndOfStreamDuringPrefillStartsPadsAndStops)
{
    PushRig rig;
    ASSERT_EQ(rig.rnd.StartParser(), 0);
    // Two frames are only 40 ms, less than the loop would otherwise wait for, so it is the end of
    // stream that starts playback. Padding runs while at most 120 ms are queued: five silent
    // frames take it from 40 to 140 ms.
    rig.Push(2);
    rig.Push(1, DBF_EOS);
    EXPECT_GT(rig.RunToEnd(100), 0);
    EXPECT_EQ(rig.state.nExitCode, 0u);
    EXPECT_EQ(rig.rnd.GetState(), RND_STOPPED);
    EXPECT_EQ(rig.rnd.nStartCalls.load(), 1);
    EXPECT_EQ(rig.rnd.nStopCalls.load(), 1);
    EXPECT_EQ(rig.rnd.RealWrites(), 2);
    EXPECT_GE(CountOf(rig.log.Joined(), "[INFO] CAudRndBase: EOS Silence Padding\n"), 5u);
    EXPECT_EQ(CountOf(rig.log.Joined(), "State Change [STARTED  -> STOPPING]"), 1u);
}

TEST(PushLoopTest, ShortfallIsPaddedAndCounted)
{
    PushRig rig;
    ASSERT_EQ(rig.rnd.StartParser(), 0);
    rig.Push(7);
    rig.rnd.PushOnce(&rig.state);
    EXPECT_EQ(rig.rnd.GetState(), RND_STARTED);
    // 40 of the 140 ms are left, below the 120 ms mark, so this pass writes silence and counts
    // each silent frame as 200000 of break time.
    rig.clock.AdvanceMs(100);
    rig.rnd.PushOnce(&rig.state);
    EXPECT_GE(CountOf(rig.log.Joined(), "[INFO] CAudRndBase: Push Mode Break\n"), 1u);
    RenderStat stat{};
    rig.rnd.GetStat(&stat);
    EXPECT_EQ(stat.nSilentFrames, rig.rnd.SilentWrites());
    EXPECT_EQ(stat.nBreakTime, stat.nSilentFrames * 200000);
    // A silence run is counted as ended only when real audio follows it, so one more frame is
    // needed before the last check.
    rig.Push(1);
    rig.rnd.PushOnce(&rig.state);
    rig.rnd.GetStat(&stat);
    EXPECT_EQ(stat.nSilenceRunsEnded, 1);
}

TEST(PushLoopTest, FailedStartDeviceEndsWithItsCode)
{
    PushRig rig;
    rig.rnd.nStartResult = -9;
    ASSERT_EQ(rig.rnd.StartParser(), 0);
    rig.Push(7);
    // The pass that tries to start the device is also the one that ends the loop, and the device's
    // code becomes the exit code.
    EXPECT_EQ(rig.RunToEnd(5), 1);
    EXPECT_EQ(rig.state.nExitCode, static_cast<DWORD>(-9));
    EXPECT_EQ(rig.rnd.GetState(), RND_STOPPED);
}

// Push mode at exactly 120 ms queued, one frame from each side of the edges: the end-of-stream padding goes on
// while at most 120 ms are queued, a shortfall is padded only below 120 ms, and the drain ends once what is
// queued is no more than the silence written after the last real frame. The clock stands still unless a step
// moves it.
struct PushEdge {
    const char* pszName;
    std::function<void(PushRig&)> fnRun;
};

const PushEdge kPushEdges[] = {
    {"end_of_stream_with_exactly_120ms_queued_is_padded",
     [](PushRig& r) {
         // Six frames are exactly 120 ms, which still gets one silent frame and ends at 140 ms.
         r.Push(6);
         r.Push(1, DBF_EOS);
         r.rnd.PushOnce(&r.state);
         EXPECT_EQ(r.rnd.RealWrites(), 6);
         EXPECT_EQ(r.rnd.SilentWrites(), 1);
         EXPECT_EQ(r.Logged("[INFO] CAudRndBase: EOS Silence Padding\n"), 1u);
         EXPECT_EQ(r.rnd.GetState(), RND_STARTED);
     }},
    {"exactly_120ms_queued_is_no_break",
     [](PushRig& r) {
         r.Push(7);
         r.rnd.PushOnce(&r.state);
         ASSERT_EQ(r.rnd.GetState(), RND_STARTED);
         // 140 - 20 leaves exactly 120 ms, which does not count as a shortfall; the next 20 ms
         // leave 100, and a single silent frame restores 120.
         r.clock.AdvanceMs(20);
         r.rnd.PushOnce(&r.state);
         EXPECT_EQ(r.rnd.SilentWrites(), 0);
         EXPECT_EQ(r.Logged("Push Mode Break"), 0u);
         r.clock.AdvanceMs(20);
         r.rnd.PushOnce(&r.state);
         EXPECT_EQ(r.rnd.SilentWrites(), 1) << "100 ms queued: padded up to 120 ms and no further";
         EXPECT_EQ(r.Logged("[INFO] CAudRndBase: Push Mode Break\n"), 1u);
     }},
    {"drain_ends_when_only_its_padding_is_queued",
     [](PushRig& r) {
         r.Push(7);
         r.rnd.PushOnce(&r.state);
         r.clock.AdvanceMs(140); // every real frame has played
         r.Push(1, DBF_EOS);
         // The queue is empty, so seven silent frames bring it to 140 ms. On the next pass the
         // queued 140 ms equal the 7 * 20 ms of silence written since the last real frame, so the
         // drain is over.
         r.rnd.PushOnce(&r.state);
         EXPECT_EQ(r.rnd.PushOnce(&r.state), CScriptedRnd::EPass::End);
         EXPECT_EQ(r.rnd.SilentWrites(), 7);
         EXPECT_EQ(r.rnd.nStopCalls.load(), 1);
         EXPECT_EQ(r.rnd.GetState(), RND_STOPPED);
     }},
    {"drain_waits_while_real_audio_is_queued",
     [](PushRig& r) {
         r.Push(7);
         r.rnd.PushOnce(&r.state);
         r.clock.AdvanceMs(120); // the last real frame is still queued
         r.Push(1, DBF_EOS);
         // 20 ms of real audio are left, so six silent frames raise the queue to 140 ms. That is
         // more than their 120 ms, so the loop goes on; 20 ms later both are 120 and it ends.
         r.rnd.PushOnce(&r.state);
         EXPECT_EQ(r.rnd.PushOnce(&r.state), CScriptedRnd::EPass::Continue);
         EXPECT_EQ(r.rnd.nStopCalls.load(), 0);
         EXPECT_EQ(r.rnd.GetState(), RND_STOPPING);
         r.clock.AdvanceMs(20);
         EXPECT_EQ(r.rnd.PushOnce(&r.state), CScriptedRnd::EPass::End);
         EXPECT_EQ(r.rnd.RealWrites(), 7);
         EXPECT_EQ(r.rnd.GetState(), RND_STOPPED);
     }},
};

class PushEdgeTest : public ::testing::TestWithParam<PushEdge> {};

TEST_P(PushEdgeTest, Scenario)
{
    PushRig rig;
    ASSERT_EQ(rig.rnd.StartParser(), 0);
    // The scenario calls PushOnce itself and checks its own end state, since some of them finish
    // with the node still started.
    GetParam().fnRun(rig);
}

INSTANTIATE_TEST_SUITE_P(Edges, PushEdgeTest, ::testing::ValuesIn(kPushEdges),
                         [](const auto& info) { return std::string(info.param.pszName); });

} // namespace
