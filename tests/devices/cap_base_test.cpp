// The capture base: node table, start and stop, and the capture loop pass by pass over a scripted leaf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "comp/libKXEng/buffers/buffers.h"
#include "platform/win/clock.h"
#include "platform/win/sync.h"
#include "tests/common/testkit.h"
#include "tests/devices/support/scripted_cap.h"
#include "tests/devices/support/wait_until.h"

using devtest::CScriptedCap;
using devtest::FillAnswer;
using devtest::WaitUntil;

namespace {

constexpr int32_t kFrame48k = 3840; // 20 ms of 48000 Hz stereo 16-bit
constexpr const char* kNoDevice = "[WARNING]  InDev -- Input Device not available !!\n";

using testkit::CountOf;

// The stamping and the count of inactive reads are shared by the captures of a process, so each
// test starts by resetting them. The clock starts at 5 s, in units of 100 ns, and stands still
// until a test advances it, which makes exact time stamps possible.
class CapBaseTest : public ::testing::Test {
protected:
    void SetUp() override { CAudCapBase::ResetProcessStateForTests(); }
    // One stamping's 100-ns duration of nBytes at 48000 Hz stereo.
    static int64_t Dur48k(int64_t nBytes) { return nBytes / 4 * 1250 / 6; }
    static int64_t NowMs() { return timeGetTime(); }

    testkit::CManualClockScope m_clock{50000000};
    testkit::CDebugOutputCapture m_log;
};

// Walks the node interface of a capture that is not running: no input, one output. The calls build
// on each other, since the type set in one step decides the buffer size asked for in the next.
TEST_F(CapBaseTest, NodeTable)
{
    CScriptedCap cap;
    int32_t n = -1;
    EXPECT_EQ(cap.GetInputCount(&n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cap.GetOutputCount(&n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(cap.GetParserFlags(), 9u);
    EXPECT_EQ(cap.SetProperty(nullptr), 0);
    EXPECT_EQ(cap.ProcessInput(0, nullptr), -1);
    EXPECT_EQ(cap.ProcessOutput(0, nullptr), -1);
    EXPECT_EQ(cap.GetInputBufferReq(0, nullptr), -1);
    EXPECT_EQ(cap.GetInputType(0, 0, nullptr), -1);
    // Setting an output ID is accepted, yet reading one fails, and so does setting one on the
    // input side.
    int64_t nId = 0;
    EXPECT_EQ(cap.GetOutputId(0, &nId), -1);
    EXPECT_EQ(cap.SetOutputId(0, &nId), 0);
    EXPECT_EQ(cap.SetInputId(0, &nId), -1);
    int32_t nMode = 0;
    EXPECT_EQ(cap.EnumOutputMode(0, 0, &nMode), 0);
    EXPECT_EQ(nMode, 1);
    // Position 0 is the one mode listed; the answer 3 marks the end of the list, as it does for
    // the types below.
    EXPECT_EQ(cap.EnumOutputMode(0, 1, &nMode), 3);
    EXPECT_EQ(cap.SetOutputMode(0, 1), 0);
    EXPECT_EQ(cap.SetOutputMode(0, 2), -1);

    CParStrmType* pType = nullptr;
    // A wrong output index gives an error code of its own, different from the 3 for a type
    // position past the end.
    EXPECT_EQ(cap.GetOutputType(1, 0, &pType), static_cast<int32_t>(0x80000002u));
    EXPECT_EQ(cap.GetOutputType(0, 10, &pType), 3);
    // The types have positions 0 to 9, and the last is 8000 Hz mono.
    ASSERT_EQ(cap.GetOutputType(0, 9, &pType), 0);
    PCMFormatRec fmt{};
    pType->GetPCMFormat(&fmt);
    EXPECT_EQ(fmt.nSampleRate, 8000);
    EXPECT_EQ(fmt.nChannels, 1);

    BufferReq req{};
    EXPECT_EQ(cap.GetOutputBufferReq(1, &req), static_cast<int32_t>(0x80000002u));
    ASSERT_EQ(cap.GetOutputBufferReq(0, &req), 0);
    EXPECT_EQ(req.nCount, 1);
    EXPECT_EQ(req.nBytes, kFrame48k);
    EXPECT_EQ(req.nFlags, 0u);

    EXPECT_EQ(cap.SetOutputType(0, pType), 0);
    cap.GetOutputBufferReq(0, &req);
    // 20 ms of 8000 Hz mono: 8000 / 50 * 2 bytes = 320.
    EXPECT_EQ(req.nBytes, 320);
    pType->Release();

    CPCMStrmType* p22k = nullptr;
    CPCMStrmType::Create(&p22k, 22050, 2, 16, 200000);
    EXPECT_EQ(cap.SetOutputType(0, p22k), -1);
    p22k->Release();
    cap.GetOutputBufferReq(0, &req);
    EXPECT_EQ(req.nBytes, 320) << "a refused type keeps the old one";

    // Setting no type succeeds and clears the current one; after that neither a buffer size nor a
    // start is possible.
    EXPECT_EQ(cap.SetOutputType(0, nullptr), 0);
    EXPECT_EQ(cap.GetOutputBufferReq(0, &req), -1);
    EXPECT_EQ(cap.AfterStartParser(), -1) << "no output type";
    EXPECT_EQ(cap.IsFormatSupported(nullptr), 0);
}

TEST_F(CapBaseTest, DeviceThatCannotStartLeavesTheNodeStoppedWithOneWarning)
{
    struct Case {
        int32_t nInit, nStart;
        std::vector<std::string> calls;
    };
    // The clean-up mirrors how far the start came: a failed Init is followed by Uninit alone, a
    // failed Start by Stop and Uninit. AfterStartParser answers 0 in both cases, so only IsRunning
    // and the warning tell of the failure.
    const Case kCases[] = {
        {-1, 0, {"Init", "Uninit"}},
        {0, -1, {"Init", "Start", "Stop", "Uninit"}},
    };
    for (const Case& c : kCases) {
        // This capture takes the sink over from the fixture's, so each case counts its own warning
        // only.
        testkit::CDebugOutputCapture log;
        CScriptedCap cap;
        cap.MakeWakeEvent();
        cap.nInitResult = c.nInit;
        cap.nStartResult = c.nStart;
        EXPECT_EQ(cap.AfterStartParser(), 0);
        EXPECT_EQ(cap.IsRunning(), 0);
        EXPECT_EQ(cap.Calls(), c.calls);
        EXPECT_EQ(CountOf(log.Joined(), kNoDevice), 1u);
        EXPECT_EQ(cap.BeforeStopParser(), 0);
        EXPECT_EQ(cap.Calls(), c.calls) << "a node that never ran has nothing to stop";
    }
}

TEST_F(CapBaseTest, ThrowingStopIsLoggedAndTheStopCompletes)
{
    CScriptedCap cap;
    cap.MakeWakeEvent();
    ASSERT_EQ(cap.AfterStartParser(), 0);
    EXPECT_EQ(cap.IsRunning(), 1);
    // Set after the start and before the stop, so only the stop meets the exception. The wake
    // event is never set, so no audio block gets in among the buffers checked below.
    cap.bStopThrows = true;
    EXPECT_EQ(cap.BeforeStopParser(), 0);
    EXPECT_EQ(cap.IsRunning(), 0);
    EXPECT_EQ(CountOf(m_log.Joined(), "[ERROR][BeforeStopParser]: StopCapture except!\n"), 1u);
    const auto calls = cap.Calls();
    // Uninit as the last call shows that the device is still released after the exception.
    EXPECT_EQ(calls.back(), "Uninit");
    // The thread ended on abort with one end-of-stream buffer.
    ASSERT_EQ(cap.notify.Delivered().size(), 1u);
    EXPECT_EQ(cap.notify.Delivered()[0].nFlags, DBF_EOS);
    EXPECT_FALSE(cap.notify.Delivered()[0].bHasBlock);
}

TEST_F(CapBaseTest, FirstBlockCarriesTheTypeAndLaterOnesAreStampedOnly)
{
    CScriptedCap cap;
    cap.Pass();
    cap.Pass();
    const auto blocks = cap.notify.Delivered();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].nFlags, DBF_TSO | DBF_STAMP | DBF_ST);
    EXPECT_EQ(blocks[0].nTypeRate, 48000);
    EXPECT_EQ(blocks[0].nTypeChannels, 2);
    EXPECT_EQ(blocks[0].nLength, kFrame48k);
    EXPECT_EQ(blocks[1].nFlags, 0xCu);
    // A rate of 0 in the record means that the block brought no type; a receiver has to keep the
    // type of the first block.
    EXPECT_EQ(blocks[1].nTypeRate, 0);
    EXPECT_EQ(cap.FillRequests(), (std::vector<int32_t>{kFrame48k, kFrame48k}));
    EXPECT_EQ(CountOf(m_log.Joined(), "[INFO][CAudCapBase]: Out Format Change m_bOutFmtChanged\n"), 1u);
}

TEST_F(CapBaseTest, StampingOverLengthsAndBacklogs)
{
    struct Case {
        int32_t nBytes, nBacklog;
    };
    // The negative backlog is a loopback source running ahead of its device.
    const Case kCases[] = {{kFrame48k, 0}, {kFrame48k, 1920}, {1920, 0}, {1920, -3840}, {4, 48000 * 4}};
    for (const Case& c : kCases) {
        // The last case stamped the millisecond at which the clock still stands. Without the
        // reset, this case's first stamp would move on by one millisecond and miss t0.
        CAudCapBase::ResetProcessStateForTests();
        CScriptedCap cap;
        cap.fillScript = {FillAnswer{c.nBytes, c.nBacklog}, FillAnswer{c.nBytes, c.nBacklog}};
        const int64_t nNow = NowMs();
        cap.Pass();
        m_clock.AdvanceMs(20);
        cap.Pass();
        const auto blocks = cap.notify.Delivered();
        ASSERT_EQ(blocks.size(), 2u);
        // A block is stamped with the time of its first sample: now, less the duration of the
        // block and of what still waits behind it. 3840 bytes with a backlog of 1920 make 5760
        // bytes, or 300000 units (30 ms) before now. With 1920 and -3840 the sum is -1920, which
        // puts the stamp 10 ms after now.
        const int64_t t0 = nNow * 10000 - Dur48k(c.nBytes + c.nBacklog);
        const int64_t t1 = (nNow + 20) * 10000 - Dur48k(c.nBytes + c.nBacklog);
        EXPECT_EQ(blocks[0].nTimestamp, t0) << c.nBytes << "/" << c.nBacklog;
        // nSeq is the running clock. It takes its start from the first stamp, but not below 0, and
        // from then on grows by the length of the blocks alone, whatever the later stamps say.
        EXPECT_EQ(blocks[0].nSeq, std::max<int64_t>(t0, 0));
        EXPECT_EQ(blocks[1].nTimestamp, t1);
        EXPECT_EQ(blocks[1].nSeq, std::max<int64_t>(t0, 0) + Dur48k(c.nBytes)) << "the running clock moves by length";
        EXPECT_EQ(blocks[0].nLength, c.nBytes);
    }
}

TEST_F(CapBaseTest, AnchorBeforeTimeZeroStartsTheClockAtZero)
{
    testkit::CManualClockScope early(0);
    CScriptedCap cap;
    // The block and its backlog last 1.02 s together while the clock reads 0, so the stamp falls
    // 1.02 s before zero.
    cap.fillScript = {FillAnswer{kFrame48k, 48000 * 4}};
    cap.Pass();
    const auto blocks = cap.notify.Delivered();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_LT(blocks[0].nTimestamp, 0);
    EXPECT_EQ(blocks[0].nSeq, 0);
}

// The clock stands still over three stampings by two captures. Each stamping has to take a
// millisecond not used before, so they get now, now + 1 and now + 2, across both objects.
TEST_F(CapBaseTest, StampingsOfTheSameMillisecondMoveOn)
{
    CScriptedCap first;
    CScriptedCap second(CAP_SOURCE_LOOPBACK);
    first.Pass();
    second.Pass();
    first.Pass();
    std::set<int64_t> ms;
    // Adding the block's duration undoes the subtraction made in stamping and gives back the
    // millisecond that was taken.
    for (CScriptedCap* p : {&first, &second})
        for (const auto& b : p->notify.Delivered()) ms.insert((b.nTimestamp + Dur48k(b.nLength)) / 10000);
    EXPECT_EQ(ms.size(), 3u);
    EXPECT_EQ(*ms.begin(), NowMs());
    EXPECT_EQ(*ms.rbegin(), NowMs() + 2);
}

TEST_F(CapBaseTest, TwoThreadsNeverStampTheSameMillisecond)
{
    constexpr int kPerThread = 300;
    CScriptedCap a;
    CScriptedCap b(CAP_SOURCE_HOOK);
    // Each thread stamps through its own capture and collects into its own vector, which is read
    // only after the join. The state under test is the shared last millisecond: if reading and
    // advancing it were not one step, both threads could take the same value and the set would
    // hold fewer than 600.
    auto run = [](CScriptedCap* pCap, std::vector<int64_t>* pMs) {
        for (int i = 0; i < kPerThread; ++i) {
            CDatBuf* pBuf = devtest::NewBuffer(kFrame48k);
            pCap->StampBuffer(pBuf, 0);
            pMs->push_back((pBuf->GetTimestamp() + Dur48k(kFrame48k)) / 10000);
            pBuf->Release();
        }
    };
    std::vector<int64_t> msA, msB;
    std::thread ta(run, &a, &msA);
    std::thread tb(run, &b, &msB);
    ta.join();
    tb.join();
    std::set<int64_t> all(msA.begin(), msA.end());
    all.insert(msB.begin(), msB.end());
    EXPECT_EQ(all.size(), 2u * kPerThread);
}

TEST_F(CapBaseTest, RestartNeverMovesTheRunningClockBack)
{
    CScriptedCap cap;
    HANDLE hWake = cap.MakeWakeEvent();
    // One start, one wake and one stop. The script is replaced while no capture thread runs. An
    // ASSERT in here leaves only the lambda, and the block count checked at the end then shows the
    // failed run.
    auto runOnce = [&](FillAnswer answer) {
        const int32_t nBefore = cap.FillCount();
        cap.fillScript = {answer};
        ASSERT_EQ(cap.AfterStartParser(), 0);
        SetEvent(hWake);
        ASSERT_TRUE(WaitUntil([&] { return cap.FillCount() > nBefore; }));
        cap.BeforeStopParser();
    };
    runOnce(FillAnswer{kFrame48k, 0});
    m_clock.AdvanceMs(5);
    // One second of backlog puts the second run's first sample before the end of the first run's block.
    runOnce(FillAnswer{kFrame48k, 48000 * 4});
    std::vector<devtest::BufRecord> blocks;
    // Each stop adds an end-of-stream buffer, which has no place in the comparison.
    for (const auto& b : cap.notify.Delivered())
        if (b.nFlags != DBF_EOS) blocks.push_back(b);
    ASSERT_EQ(blocks.size(), 2u);
    // If the first run was stamped at T, its block ends at T. The second starts 5 ms later with
    // 1.02 s of audio to subtract, so its stamp lies about a second before T, while its running
    // clock goes on at exactly T.
    EXPECT_LT(blocks[1].nTimestamp, blocks[0].nSeq + Dur48k(kFrame48k));
    EXPECT_EQ(blocks[1].nSeq, blocks[0].nSeq + Dur48k(kFrame48k));
    EXPECT_TRUE(blocks[1].nFlags & DBF_ST) << "the first block after each start carries the type";
}

TEST_F(CapBaseTest, SoftBoostOnlyForTheMicrophone)
{
    struct Case {
        int32_t nSourceType;
        bool bBoost;
        int16_t nIn, nOut;
    };
    // Twice 20000 is 40000, which is held at 32767, and the negative side is held at -32768
    // instead of wrapping round. For the hook and the loopback the switch can be on without
    // changing a sample.
    const Case kCases[] = {
        {CAP_SOURCE_MIC, true, 20000, 32767}, {CAP_SOURCE_MIC, true, -20000, -32768},
        {CAP_SOURCE_MIC, true, 3, 6},         {CAP_SOURCE_MIC, false, 3, 3},
        {CAP_SOURCE_HOOK, true, 3, 3},        {CAP_SOURCE_LOOPBACK, true, 20000, 20000},
    };
    for (const Case& c : kCases) {
        CScriptedCap cap(c.nSourceType);
        ASSERT_EQ(cap.SetSoftBoostRatio(2.0f), 0);
        cap.SetSoftBoost(c.bBoost);
        // Starts as the opposite of the expected value, so a getter that writes nothing fails the
        // test.
        bool bOn = !c.bBoost;
        cap.GetSoftBoost(&bOn);
        EXPECT_EQ(bOn, c.bBoost);
        cap.fillDefault = FillAnswer{-1, 0, c.nIn};
        cap.Pass();
        ASSERT_EQ(cap.notify.Delivered().size(), 1u);
        EXPECT_EQ(cap.notify.Delivered()[0].samples.front(), c.nOut) << c.nSourceType << " " << c.nIn;
    }
}

TEST_F(CapBaseTest, SoftBoostRatioMustLieBetweenZeroAndTen)
{
    struct Case {
        float fRatio;
        int32_t nResult;
        int16_t nThreeBecomes; // with the ratio that is in force afterwards (2 before)
    };
    const float kInf = std::numeric_limits<float>::infinity();
    // Both limits are excluded. The product is cut, not rounded: 3 * 0.5 = 1.5 becomes 1 and 3 *
    // 9.99 = 29.97 becomes 29. NaN has a case of its own because every ordered comparison with it
    // is false, so a test for "too small or too large" would let it pass.
    const Case kCases[] = {
        {0.5f, 0, 1},  {9.99f, 0, 29}, {0.0f, -1, 6},  {10.0f, -1, 6},
        {-1.0f, -1, 6}, {std::nanf(""), -1, 6}, {kInf, -1, 6},
    };
    for (const Case& c : kCases) {
        CScriptedCap cap;
        // With 2 in force beforehand, a refused ratio shows as 6. A ratio that was reset to 1
        // would show as 3.
        cap.SetSoftBoostRatio(2.0f);
        cap.SetSoftBoost(true);
        EXPECT_EQ(cap.SetSoftBoostRatio(c.fRatio), c.nResult) << c.fRatio;
        cap.fillDefault = FillAnswer{-1, 0, 3};
        cap.Pass();
        EXPECT_EQ(cap.notify.Delivered().at(0).samples.front(), c.nThreeBecomes) << c.fRatio;
    }
}

TEST_F(CapBaseTest, DeviceGainScalesAndTheLevelFollowsTheScaledBlock)
{
    CScriptedCap cap;
    cap.SetGain(0.5f);
    cap.fillDefault = FillAnswer{-1, 0, 20000};
    cap.Pass();
    EXPECT_EQ(cap.notify.Delivered().at(0).samples.back(), 10000);
    int32_t nLevel = 0;
    cap.GetLevel(&nLevel);
    // 10000 * 65535 / 32768 is 19999.69, cut to 19999. A level taken before the gain would be
    // 39999.
    EXPECT_EQ(nLevel, static_cast<int32_t>(10000.0 * 65535 / 32768));
}

TEST_F(CapBaseTest, NothingIsDeliveredWithoutAWholeFrameOfRoomOrWithoutData)
{
    struct Case {
        const char* pszName;
        int32_t nBlock;   // output buffer memory; -1: no buffer
        int32_t nGive;    // bytes FillBuffer delivers
        int32_t nFills;   // FillBuffer calls expected
    };
    // The room is checked before the device is read: without a whole frame of it FillBuffer is not
    // called, so no audio is taken that could not be passed on. Only the last case gets as far as
    // a read, and an empty read delivers no block.
    const Case kCases[] = {
        {"no_buffer", -1, -1, 0},
        {"no_memory", 0, -1, 0},
        {"smaller_than_a_frame", kFrame48k - 1, -1, 0},
        {"device_read_nothing", kFrame48k, 0, 1},
    };
    for (const Case& c : kCases) {
        CScriptedCap cap;
        cap.notify.nOutputBlock = c.nBlock;
        cap.fillDefault = FillAnswer{c.nGive, 0, 5};
        cap.Pass();
        EXPECT_TRUE(cap.notify.Delivered().empty()) << c.pszName;
        EXPECT_EQ(cap.FillCount(), c.nFills) << c.pszName;
    }
    CScriptedCap noSink;
    noSink.SetNotify(nullptr);
    noSink.Pass();
    EXPECT_EQ(noSink.FillCount(), 0);
}

// The count of inactive reads belongs to the process, not to a capture. This test shows its limit,
// its reset by an active source and that a new object finds it as it was.
TEST_F(CapBaseTest, InactiveSourceReadsTwentyOneTimesThenRests)
{
    CScriptedCap cap;
    cap.SetActiveFlag(false);
    for (int i = 0; i < 40; ++i) cap.Pass();
    EXPECT_EQ(cap.FillCount(), 21);
    const auto calls = cap.Calls();
    // The remaining 19 passes must not suspend the device again.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Suspend"), 1);

    // Another source that is active resets the shared counter; this one reads again.
    CScriptedCap other;
    other.Pass();
    cap.Pass();
    EXPECT_EQ(cap.FillCount(), 22);

    // A source that stayed inactive does not read after a restart: the counter survives it.
    CAudCapBase::ResetProcessStateForTests();
    CScriptedCap idle;
    idle.SetActiveFlag(false);
    // 25 passes take the count past its limit, so the next object, inactive as well, may not read
    // even once.
    for (int i = 0; i < 25; ++i) idle.Pass();
    CScriptedCap restarted;
    restarted.SetActiveFlag(false);
    restarted.Pass();
    EXPECT_EQ(restarted.FillCount(), 0);
    // Being active is enough to read again at once, however high the count was.
    restarted.SetActiveFlag(true);
    restarted.Pass();
    EXPECT_EQ(restarted.FillCount(), 1);
}

// A device that holds its backlog is read until it delivers nothing, at most one second of frames a pass; while
// inactive it reads once a pass, so the idle rule still counts reads.
TEST_F(CapBaseTest, DrainingPassReadsTheBacklogWhileActive)
{
    struct Case {
        bool bActive;
        size_t nWaiting; // frames the device answers with before it has none
        int32_t nReads;  // FillBuffer calls of the pass
        size_t nDelivered;
    };
    // The read that finds nothing ends the pass, so three waiting frames cost four reads. With 60
    // waiting the pass stops at 50, which is 50 * 20 ms = 1 s, without an empty read. The inactive
    // case leaves two of its three frames with the device.
    const Case kCases[] = {{true, 0, 1, 0}, {true, 1, 2, 1}, {true, 3, 4, 3}, {true, 60, 50, 50}, {false, 3, 1, 1}};
    for (const Case& c : kCases) {
        CAudCapBase::ResetProcessStateForTests();
        CScriptedCap cap;
        cap.bDrains = true;
        cap.SetActiveFlag(c.bActive);
        cap.fillScript.assign(c.nWaiting, FillAnswer{});
        cap.fillDefault = FillAnswer{0};
        cap.Pass();
        EXPECT_EQ(cap.FillCount(), c.nReads) << c.nWaiting << (c.bActive ? " active" : " inactive");
        EXPECT_EQ(cap.notify.Delivered().size(), c.nDelivered) << c.nWaiting;
    }
}

TEST_F(CapBaseTest, SetOutputFormatWhileStopped)
{
    CScriptedCap cap;
    cap.Pass();
    // The same format is accepted and logged as not new, but still marks the type to be sent
    // again, as the flag of the next block shows.
    EXPECT_EQ(cap.SetOutputFormat(48000, 2), 0);
    EXPECT_EQ(CountOf(m_log.Joined(), "[Info][CAudCapBase][SetOutputFormat]: Not new Format\n"), 1u);
    EXPECT_EQ(CountOf(m_log.Joined(), "[Info][CAudCapBase][SetOutputFormat] nSampleRate: 48000, nChannels: 2\n"), 1u);
    cap.Pass();
    EXPECT_TRUE(cap.notify.Delivered().at(1).nFlags & DBF_ST) << "an unchanged format still sends the type";

    EXPECT_EQ(cap.SetOutputFormat(22050, 2), -1);
    EXPECT_EQ(CountOf(m_log.Joined(), "[Error][CAudCapBase][SetOutputFormat]: Set Output Type Failed\n"), 1u);
    EXPECT_EQ(cap.SetOutputFormat(16000, 1), 0);
    // With no thread running there is no device to re-open; the next pass simply works in the new
    // format, with 16000 / 50 * 2 = 640 bytes.
    EXPECT_EQ(CountOf(m_log.Joined(), "Capture-thread is running"), 0u);
    cap.Pass();
    const auto last = cap.notify.Delivered().back();
    EXPECT_EQ(last.nLength, 640);
    EXPECT_EQ(last.nTypeRate, 16000);
    EXPECT_EQ(last.nTypeChannels, 1);
    EXPECT_TRUE(last.nFlags & DBF_ST);
}

// Runs the capture on its own thread, which works only when the test sets the wake event. The
// process state has to be reset before that thread starts, so the base SetUp comes first.
class CapRunningTest : public CapBaseTest {
protected:
    void SetUp() override
    {
        CapBaseTest::SetUp();
        m_hWake = m_cap.MakeWakeEvent();
        ASSERT_EQ(m_cap.AfterStartParser(), 0);
        ASSERT_EQ(m_cap.IsRunning(), 1);
    }
    // Wakes the thread and waits until it has taken the lock and finished the pass.
    void PassOnThread()
    {
        // Both counts are taken before the wake; a quick pass could otherwise be over before the
        // test looks, and the wait would run into its limit.
        const int32_t nFills = m_cap.FillCount();
        const size_t nCalls = m_cap.Calls().size();
        SetEvent(m_hWake);
        // An ordinary pass shows by its read. A pass that changes the format reads nothing but
        // adds four calls (Stop, Uninit, Init, Start), hence more than nCalls + 3. The read is
        // counted in the middle of a pass, so Sync has to follow.
        WaitUntil([&] { return m_cap.FillCount() > nFills || m_cap.Calls().size() > nCalls + 3; }, 2000);
        m_cap.Sync();
    }
    CScriptedCap m_cap;
    HANDLE m_hWake = nullptr;
};

TEST_F(CapRunningTest, FormatChangeSendsEndOfStreamReopensAndTagsTheNextBlock)
{
    PassOnThread();
    ASSERT_EQ(m_cap.notify.Delivered().size(), 1u);
    // The call itself only notes the new format. The capture thread closes and opens the device in
    // its next pass, so device calls do not overlap with a read.
    ASSERT_EQ(m_cap.SetOutputFormat(16000, 1), 0);
    EXPECT_EQ(
        CountOf(m_log.Joined(), "[Info][CAudCapBase][SetOutputFormat]: Capture-thread is running, Reinitialize\n"),
        1u);
    PassOnThread(); // the change: end of stream and the re-opening, no block
    PassOnThread();
    const auto blocks = m_cap.notify.Delivered();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1].nFlags, DBF_EOS);
    EXPECT_EQ(blocks[1].nLength, 0);
    EXPECT_EQ(blocks[2].nLength, 640);
    EXPECT_EQ(blocks[2].nTypeRate, 16000);
    EXPECT_TRUE(blocks[2].nFlags & DBF_ST);
    EXPECT_EQ(m_cap.Calls(), (std::vector<std::string>{"Init", "Start", "Stop", "Uninit", "Init", "Start"}));
    EXPECT_EQ(CountOf(m_log.Joined(), "[INFO][CAudCapBase]: Out Format Change, Reinitialize Device\n"), 1u);
}

TEST_F(CapRunningTest, FailedReopenEndsTheThreadButTheNodeStaysRunning)
{
    // Set before the format call, so that the re-opening is the first Init to fail; the one in
    // SetUp has already succeeded.
    m_cap.nInitResult = -5;
    m_cap.SetOutputFormat(8000, 1);
    SetEvent(m_hWake);
    ASSERT_TRUE(
        WaitUntil([&] { return CountOf(m_log.Joined(), "[Error][CAudCapBase]: HandleFormatChange Failed\n") == 1; }));
    EXPECT_EQ(CountOf(m_log.Joined(), "[Error][CAudCapBase][HandleFormatChange]: InitCapture Failed\n"), 1u);
    // The end of the thread does not change the node's state, so the owner still has to call
    // BeforeStopParser.
    EXPECT_EQ(m_cap.IsRunning(), 1);
    m_cap.BeforeStopParser();
    EXPECT_EQ(m_cap.IsRunning(), 0);
}

// Repeats a race 20 times: a format change arriving while the first start is just finishing.
// Whichever side wins, no block may carry data of one format under the type of another.
TEST(CapStartRaceTest, FormatSetRightAfterTheStartNeverMislabelsABlock)
{
    CAudCapBase::ResetProcessStateForTests();
    for (int nRound = 0; nRound < 20; ++nRound) {
        CScriptedCap cap;
        HANDLE hWake = cap.MakeWakeEvent();
        // The new format arrives the moment the start leaves the node lock.
        std::thread setter;
        bool bFired = false; // the re-opening starts the device again
        cap.fnOnStart = [&] {
            // The hook runs again when the device is re-opened. Assigning a new thread to setter
            // while the first is still joinable would end the program.
            if (bFired) return;
            bFired = true;
            setter = std::thread([&] { cap.SetOutputFormat(16000, 1); });
        };
        ASSERT_EQ(cap.AfterStartParser(), 0);
        // The start has returned, so setter holds its thread, and after the join the new format is
        // known to be set before the wakes below.
        setter.join();
        // The pass that re-opens the device reads nothing, so a single wake would not be enough;
        // the event is set again at every check.
        WaitUntil([&] {
            SetEvent(hWake);
            return cap.FillCount() >= 2;
        });
        cap.BeforeStopParser();
        EXPECT_EQ(cap.FormatMismatches(), 0) << nRound;
        const auto calls = cap.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Init"), 2) << "re-opened for the new format";
    }
}

} // namespace
