// The render base: node table, formats, push input, buffer requirement, start and stop in both link modes,
// the render clock and the statistics.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/common/testkit.h"
#include "tests/devices/support/scripted_rnd.h"

using devtest::CScriptedRnd;

namespace {

using testkit::CountOf;

// The base keeps state across objects, such as the creation count behind the recorder input, so it
// is reset before each test. The manual clock stands still unless a test moves it, and the log
// capture lets tests count messages.
class RndBaseTest : public ::testing::Test {
protected:
    void SetUp() override { CAudRndBase::ResetProcessStateForTests(); }
    testkit::CManualClockScope m_clock;
    testkit::CDebugOutputCapture m_log;
};

// The caller owns the returned reference and has to release it.
CPCMStrmType* Pcm(int32_t nRate, int32_t nChannels, int32_t nBits = 16)
{
    CPCMStrmType* p = nullptr;
    CPCMStrmType::Create(&p, nRate, nChannels, nBits, 200000);
    return p;
}

// Mode index 0 gives 2 for pull and index 1 gives 1 for push. Code 3 means the enumeration is past
// its end, while 0x80000002 marks a bad input index or a null output pointer.
TEST_F(RndBaseTest, NodeTableOffersPullFirst)
{
    CScriptedRnd rnd;
    int32_t n = -1;
    rnd.GetInputCount(&n);
    EXPECT_EQ(n, 1);
    rnd.GetOutputCount(&n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(rnd.GetParserFlags(), 6u);
    int32_t nMode = 0;
    EXPECT_EQ(rnd.EnumInputMode(0, 0, &nMode), 0);
    EXPECT_EQ(nMode, 2);
    EXPECT_EQ(rnd.EnumInputMode(0, 1, &nMode), 0);
    EXPECT_EQ(nMode, 1);
    EXPECT_EQ(rnd.EnumInputMode(0, 2, &nMode), 3);
    EXPECT_EQ(rnd.EnumInputMode(1, 0, &nMode), static_cast<int32_t>(0x80000002u));
    EXPECT_EQ(rnd.EnumInputMode(0, 0, nullptr), static_cast<int32_t>(0x80000002u));
    EXPECT_EQ(rnd.SetInputMode(1, 2), static_cast<int32_t>(0x80000002u));

    CParStrmType* pType = nullptr;
    // Running past the type list leaves the pointer null, so there is nothing to release on that
    // path.
    EXPECT_EQ(rnd.GetInputType(0, 10, &pType), 3);
    EXPECT_EQ(pType, nullptr);
    EXPECT_EQ(rnd.GetInputType(1, 0, &pType), static_cast<int32_t>(0x80000002u));
    ASSERT_EQ(rnd.GetInputType(0, 2, &pType), 0);
    PCMFormatRec fmt{};
    pType->GetPCMFormat(&fmt);
    EXPECT_EQ(fmt.nSampleRate, 44100);
    EXPECT_EQ(fmt.nChannels, 2);
    pType->Release();

    EXPECT_EQ(rnd.IsRunning(), 0);
    EXPECT_EQ(rnd.GetState(), RND_STOPPED);
    uint32_t nVolume = 0;
    rnd.SetVolume(131000);
    rnd.GetVolume(&nVolume);
    EXPECT_EQ(nVolume, 131000u) << "render ranges: the part above 65500 is software gain";
}

// A refused type leaves the old one in force: after 22050 Hz returns -1, the statistics still show
// the default of 48000 Hz stereo at 16 bits.
TEST_F(RndBaseTest, InputTypesAcceptedAndRefused)
{
    struct Case {
        int32_t nRate, nChannels, nBits, nResult;
    };
    const Case kCases[] = {{44100, 2, 16, 0}, {8000, 1, 16, 0}, {22050, 2, 16, -1}, {44100, 2, 8, -1}};
    for (const Case& c : kCases) {
        CScriptedRnd rnd;
        CPCMStrmType* p = Pcm(c.nRate, c.nChannels, c.nBits);
        EXPECT_EQ(rnd.SetInputType(0, p), c.nResult) << c.nRate << "/" << c.nBits;
        // Released before the statistics are read, so the node's answer does not lean on the
        // test's reference.
        p->Release();
        RenderStat stat{};
        rnd.GetStat(&stat);
        EXPECT_EQ(stat.nSampleRate, c.nResult == 0 ? c.nRate : 48000);
        EXPECT_EQ(stat.nChannels, c.nResult == 0 ? c.nChannels : 2);
        EXPECT_EQ(stat.nBitsPerSample, 16);
    }
    CScriptedRnd rnd;
    // The type is null as well, yet the code for a bad input index is what comes back.
    EXPECT_EQ(rnd.SetInputType(1, nullptr), static_cast<int32_t>(0x80000002u));
    EXPECT_EQ(rnd.IsFormatSupported(nullptr), 0);
}

TEST_F(RndBaseTest, InputBufferRequirement)
{
    struct Case {
        int32_t nBufferMs, nCount;
    };
    // Half a second of device buffer: 100; a second or more leaves the floor of 64.
    const Case kCases[] = {{500, 100}, {1000, 64}, {1030, 64}, {0, 200}};
    for (const Case& c : kCases) {
        CScriptedRnd rnd(c.nBufferMs);
        BufferReq req{};
        ASSERT_EQ(rnd.GetInputBufferReq(0, &req), 0);
        EXPECT_EQ(req.nCount, c.nCount) << c.nBufferMs;
        // 48000 / 50 = 960 frames of 4 bytes: the size depends on the format, while the device's
        // buffering changes only the count.
        EXPECT_EQ(req.nBytes, 3840);
        EXPECT_EQ(req.nFlags, 2u);
    }
    CScriptedRnd rnd;
    BufferReq req{};
    EXPECT_EQ(rnd.GetInputBufferReq(1, &req), static_cast<int32_t>(0x80000002u));
}

TEST_F(RndBaseTest, PushInputQueuesUntilEndOfStream)
{
    CScriptedRnd rnd;
    EXPECT_EQ(rnd.ProcessInput(1, nullptr), static_cast<int32_t>(0x80000002u));
    EXPECT_EQ(rnd.ProcessInput(0, nullptr), 0);
    // Stays in effect for the rest of the test, so the buffer queued below is cleared as well.
    rnd.ZeroInput();
    EXPECT_EQ(rnd.ProcessInput(0, nullptr), 0) << "a null buffer with zero input set does not crash";

    CDatBuf* pData = devtest::NewBuffer(3840);
    uint8_t* p = nullptr;
    pData->GetData(nullptr, &p);
    std::memset(p, 0x55, 3840);
    EXPECT_EQ(rnd.ProcessInput(0, pData), 0);
    // p points into the queued buffer itself, so the caller's own data is overwritten, not a copy.
    EXPECT_EQ(p[100], 0) << "zero input clears the data";
    CDatBuf* pEos = devtest::NewBuffer(0);
    pEos->SetFlags(DBF_EOS);
    EXPECT_EQ(rnd.ProcessInput(0, pEos), 0);
    // A dropped buffer returns 0 just like an accepted one, so the unchanged reference count is
    // the only sign that it was not queued.
    const int32_t nRefsBefore = pData->GetRefCount();
    EXPECT_EQ(rnd.ProcessInput(0, pData), 0);
    EXPECT_EQ(pData->GetRefCount(), nRefsBefore) << "after an end of stream, input is dropped";
    pData->Release();
    pEos->Release();
}

// Each link mode has its own pair of calls. Pull starts in AfterStartParser and stops in
// BeforeStopParser, while push uses StartParser and StopParser. The other pair still returns 0 but
// does not change whether the node runs.
TEST_F(RndBaseTest, PullModeStartsInAfterStartParserOnly)
{
    CScriptedRnd rnd;
    rnd.bManualLoop = true;
    rnd.LinkPull();
    EXPECT_EQ(rnd.StartParser(), 0);
    EXPECT_EQ(rnd.IsRunning(), 0);
    EXPECT_EQ(rnd.AfterStartParser(), 0);
    EXPECT_EQ(rnd.IsRunning(), 1);
    EXPECT_EQ(rnd.nInitCalls.load(), 1);
    EXPECT_EQ(rnd.StopParser(), 0);
    EXPECT_EQ(rnd.IsRunning(), 1);
    EXPECT_EQ(rnd.BeforeStopParser(), 0);
    EXPECT_EQ(rnd.IsRunning(), 0);

    CScriptedRnd push;
    push.bManualLoop = true;
    push.SetInputMode(0, LINK_MODE_PUSH);
    EXPECT_EQ(push.AfterStartParser(), 0);
    EXPECT_EQ(push.IsRunning(), 0);
    EXPECT_EQ(push.StartParser(), 0);
    EXPECT_EQ(push.IsRunning(), 1);
    push.StopParser();
    EXPECT_EQ(push.IsRunning(), 0);
}

// The device's own init code reaches the caller unchanged, and the node does not count as running.
TEST_F(RndBaseTest, InitFailureIsReturned)
{
    CScriptedRnd rnd;
    rnd.LinkPull();
    rnd.nInitResult = 0x1234;
    EXPECT_EQ(rnd.AfterStartParser(), 0x1234);
    EXPECT_EQ(rnd.IsRunning(), 0);
}

TEST_F(RndBaseTest, SetInputFormatWhileStoppedAndRunning)
{
    CScriptedRnd rnd;
    // 48000 Hz stereo is the default type, so this call succeeds without changing anything.
    EXPECT_EQ(rnd.SetInputFormat(48000, 2), 0);
    EXPECT_EQ(CountOf(m_log.Joined(), "[Info][CAudRndBase][SetInputFormat]: Not new Format\n"), 1u);
    EXPECT_EQ(rnd.SetInputFormat(22050, 1), -1);
    EXPECT_EQ(CountOf(m_log.Joined(), "[Error][CAudRndBase][SetInputFormat]: Set Input Type Failed\n"), 1u);
    EXPECT_EQ(rnd.SetInputFormat(16000, 1), 0);
    EXPECT_EQ(rnd.nInitCalls.load(), 0) << "not running: nothing to rebuild";

    rnd.bManualLoop = true;
    rnd.LinkPull();
    ASSERT_EQ(rnd.AfterStartParser(), 0);
    // On a running node a new format rebuilds the device at once: a second init, one stop, one
    // start, and a silence frame of 8000 / 50 * 1 * 2 = 320 bytes.
    EXPECT_EQ(rnd.SetInputFormat(8000, 1), 0);
    EXPECT_EQ(rnd.nInitCalls.load(), 2);
    EXPECT_EQ(rnd.nStopCalls.load(), 1);
    // This one start comes from the rebuild: the loop body, which would start the device first, is
    // not run here.
    EXPECT_EQ(rnd.nStartCalls.load(), 1);
    ASSERT_EQ(rnd.Writes().size(), 1u);
    EXPECT_EQ(rnd.Writes()[0].nLen, 320) << "one silence frame of the new format";
    EXPECT_EQ(rnd.Writes()[0].bSilence, 1);
    RenderStat stat{};
    rnd.GetStat(&stat);
    EXPECT_EQ(stat.nSampleRate, 8000);
    // The silence frame counts as a rendered frame and also as a finished silence run of length 1,
    // which falls into histogram slot 0.
    EXPECT_EQ(stat.nFramesRendered, 1);
    EXPECT_EQ(stat.nSilenceRunsEnded, 1);
    EXPECT_EQ(stat.nSilentFrames, 1);
    EXPECT_EQ(stat.nRunHistogram[0], 1);
    EXPECT_EQ(stat.nBreakTime, 200000);
    EXPECT_EQ(CountOf(m_log.Joined(), "[Info][CAudRndBase][HandleFormatChange]: Write 1 Silence Frame\n"), 1u);

    // A failed restart is returned to the caller of SetInputFormat, but the node stays marked as
    // running.
    rnd.nStartResult = -3;
    EXPECT_EQ(rnd.SetInputFormat(16000, 2), -3);
    EXPECT_EQ(CountOf(m_log.Joined(), "[Error][CAudRndBase][HandleFormatChange]: StartDevice Failed\n"), 1u);
    EXPECT_EQ(CountOf(m_log.Joined(), "[Error][CAudRndBase]: Reinitialize Device Failed\n"), 1u);
    EXPECT_EQ(rnd.IsRunning(), 1);
}

TEST_F(RndBaseTest, ClockHidesBackwardReadsForAHundredReads)
{
    CScriptedRnd rnd;
    rnd.bManualLoop = true;
    rnd.LinkPull();
    ASSERT_EQ(rnd.AfterStartParser(), 0);
    int64_t nClock = -1;
    ASSERT_EQ(rnd.GetClockTime(&nClock), 0);
    EXPECT_EQ(nClock, 0);
    EXPECT_EQ(rnd.GetClockTime(nullptr), static_cast<int32_t>(0x80000001u));
    // Five frames queued behind a clock base that has not moved: the raw clock reads one second back.
    CDatBuf* pFrame = devtest::NewBuffer(3840);
    int32_t nWritten = 0;
    // Five frames of 20 ms are 100 ms, or 1000000 in 100 ns units, which is the backward step that
    // finally shows up below.
    for (int i = 0; i < 5; ++i) rnd.WriteToDevice(pFrame, 3840, &nWritten, 0);
    pFrame->Release();
    // For a hundred reads the clock repeats its last value, 0. The next read gives in, returns the
    // lower value and logs the reset once.
    for (int i = 0; i < 100; ++i) {
        rnd.GetClockTime(&nClock);
        ASSERT_EQ(nClock, 0) << i;
    }
    EXPECT_EQ(CountOf(m_log.Joined(), u8"GetClockTime，m_nLastClkTime复位"), 0u);
    rnd.GetClockTime(&nClock);
    EXPECT_EQ(nClock, -1000000);
    EXPECT_EQ(CountOf(m_log.Joined(), u8"GetClockTime，m_nLastClkTime复位"), 1u);
    rnd.GetClockTime(&nClock);
    EXPECT_EQ(nClock, -1000000) << "from the new value on, the clock reads forward again";
}

TEST_F(RndBaseTest, SpeakerSwitchMovesAPausedNodeToReady)
{
    CScriptedRnd rnd;
    rnd.ReadyFromPause();
    EXPECT_EQ(rnd.GetState(), RND_STOPPED) << "only a paused node moves";
    rnd.Pause();
    rnd.ReadyFromPause();
    EXPECT_EQ(rnd.GetState(), RND_READY);
    // A count of one also shows that the first call, made on the stopped node, logged no change.
    EXPECT_EQ(CountOf(m_log.Joined(), "[INFO] AudRnd -- State Change [PAUSE -> READY]\n"), 1u);
}

// Each node is destroyed before the next is made and the number still rises, so it follows
// creations and not live nodes. It runs from 2 to 6 and then wraps, giving the sixth node 2 again.
TEST_F(RndBaseTest, RecorderInputFollowsTheCreationCount)
{
    std::vector<int32_t> inputs;
    for (int i = 0; i < 6; ++i) {
        CScriptedRnd rnd;
        inputs.push_back(rnd.GetRecorderInput());
    }
    EXPECT_EQ(inputs, (std::vector<int32_t>{2, 3, 4, 5, 6, 2}));
}

} // namespace
