#include <atomic>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "devices/sources/hook_rec_in.h"
#include "devices/sources/hook_ring.h"
#include "platform/win/blocked.h"
#include "platform/win/named.h"
#include "platform/win/sync.h"
#include "tests/common/testkit.h"
#include "tests/devices/hook/hook_writer.h"
#include "tests/devices/hook/ring_image.h"
#include "tests/devices/support/fake_notify.h"
#include "tests/devices/support/wait_until.h"

extern char** environ;

namespace {

pid_t SpawnWriter(std::vector<std::string> args)
{
    args.insert(args.begin(), ZAVO_HOOK_WRITER);
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, ZAVO_HOOK_WRITER, nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

int WaitExit(pid_t pid)
{
    int nStatus = 0;
    if (waitpid(pid, &nStatus, 0) != pid) return -1;
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
}

bool WaitDelivered(const devtest::CFakeNotify& notify, size_t nCount)
{
    return devtest::WaitUntil([&] { return notify.Delivered().size() >= nCount; }, 10000);
}

// Runs fn while the manual clock moves 100 ms per millisecond of real time: the 3000 ms ring waits pass quickly.
template <class Fn>
void WithClockRunning(testkit::CManualClockScope& clock, Fn fn)
{
    std::atomic<bool> bDone{false};
    std::thread mover([&] {
        while (!bDone.load()) {
            clock.AdvanceMs(100);
            usleep(1000);
        }
    });
    fn();
    bDone = true;
    mover.join();
}

std::string ReadyName() { return "zavo_hook_ready_" + std::to_string(getpid()); }

TEST(HookCrossProcess, WriterProcessStreamsAndSeesTheStop)
{
    devtest::CFakeNotify notify;
    CHookRecIn source;
    source.SetNotify(&notify);
    ASSERT_EQ(source.EnableCapture(true), 0);
    int32_t nId = 0;
    ASSERT_EQ(source.GetCommunicateID(&nId), 0);
    const pid_t pid = SpawnWriter({"stream", std::to_string(nId)});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitDelivered(notify, 3));
    const auto got = notify.Delivered();
    EXPECT_EQ(got[0].nLength, 3840);
    EXPECT_EQ(got[0].nFlags, 0x8Cu);
    EXPECT_EQ(got[0].nTypeRate, 48000);
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 1920; i += 211)
            EXPECT_NEAR(got[static_cast<size_t>(f)].samples[static_cast<size_t>(i)],
                        hooktest::ExpectedSample(f * 1920 + i) / (f == 2 ? 2 : 1), 1);
    ASSERT_EQ(source.EnableCapture(false), 0);
    EXPECT_EQ(WaitExit(pid), 0);
    EXPECT_EQ(notify.Delivered().back().nFlags, 0x2u);
    EXPECT_EQ(source.GetCommunicateID(&nId), -1);
}

// The writer process holds the ring mutex, or dies holding it: pops and the stop's ring access time out after
// 3000 ms or take the abandoned mutex, and every stop returns.
TEST(HookCrossProcess, PeerHoldingOrDyingWithTheRingMutex)
{
    for (const char* pCmd : {"hold-ring", "die-ring"}) {
        SCOPED_TRACE(pCmd);
        testkit::CManualClockScope clock;
        devtest::CFakeNotify notify;
        CHookRecIn source;
        source.SetNotify(&notify);
        ASSERT_EQ(source.EnableCapture(true), 0);
        int32_t nId = 0;
        ASSERT_EQ(source.GetCommunicateID(&nId), 0);
        hooktest::CHookWriter writer;
        ASSERT_TRUE(writer.Open(nId));
        HANDLE hReady = CreateEventA(nullptr, FALSE, FALSE, ReadyName().c_str());
        ASSERT_NE(hReady, nullptr);
        const pid_t pid = SpawnWriter({pCmd, std::to_string(nId), ReadyName()});
        ASSERT_GT(pid, 0);
        ASSERT_EQ(WaitForSingleObject(hReady, INFINITE), WAIT_OBJECT_0);
        CloseHandle(hReady);
        const bool bDies = std::string(pCmd) == "die-ring";
        if (bDies) {
            EXPECT_EQ(WaitExit(pid), 0);
            // The dead writer's mutex is taken as acquired: records flow.
            ASSERT_TRUE(writer.WriteAndDrain(hookring::kTypeFormat, hooktest::FormatPayload(3, 2, 48000, 32)));
            for (int k = 0; k < 2; ++k)
                ASSERT_TRUE(writer.WriteAndDrain(hookring::kTypeAudio, hooktest::FloatAudioPayload(timeGetTime(), 480 * k)));
            ASSERT_TRUE(WaitDelivered(notify, 1));
        } else {
            writer.SignalData(); // the bridge's pop waits for the held mutex
        }
        WithClockRunning(clock, [&] { EXPECT_EQ(source.EnableCapture(false), 0); });
        if (!bDies) {
            kill(pid, SIGKILL);
            WaitExit(pid);
        }
    }
}

TEST(HookCrossProcess, PeerHoldingTheCreationMutexFailsTheStart)
{
    testkit::CManualClockScope clock;
    const int nId = 1 + static_cast<int>(getpid() % 60000);
    // Made here first, so that this process unlinks the name even though the peer is killed.
    HANDLE hCreation = CreateMutexA(
        nullptr, FALSE,
        CWaveBufShareMemReader::ObjectName(CWaveBufShareMemReader::kCreationMutexName, nId).c_str());
    ASSERT_NE(hCreation, nullptr);
    HANDLE hReady = CreateEventA(nullptr, FALSE, FALSE, ReadyName().c_str());
    ASSERT_NE(hReady, nullptr);
    const pid_t pid = SpawnWriter({"hold-creation", std::to_string(nId), ReadyName()});
    ASSERT_GT(pid, 0);
    ASSERT_EQ(WaitForSingleObject(hReady, INFINITE), WAIT_OBJECT_0);
    CloseHandle(hReady);
    // The bridge opens the ID's objects: a source started with this ID cannot get the creation mutex.
    CWaveIpcBridgeThread bridge;
    int nResult = 0;
    WithClockRunning(clock, [&] { nResult = bridge.Init(nId); });
    EXPECT_EQ(nResult, -1);
    kill(pid, SIGKILL);
    WaitExit(pid);
    CloseHandle(hCreation);
}

// Garbage in the header with a signal: the bridge refuses the pop and then blocks until the next signal.
TEST(HookCrossProcess, GarbageRingLeavesTheBridgeBlockedBetweenSignals)
{
    devtest::CFakeNotify notify;
    CHookRecIn source;
    source.SetNotify(&notify);
    ASSERT_EQ(source.EnableCapture(true), 0);
    int32_t nId = 0;
    ASSERT_EQ(source.GetCommunicateID(&nId), 0);
    hooktest::CHookWriter writer;
    ASSERT_TRUE(writer.Open(nId));
    // Pending INT_MAX with a length field that wraps onto itself, and an offset out of range.
    std::vector<uint8_t> header(16, 0);
    hookring::WriteU32(&header[8], 0x7FFFFFFF);
    hookring::WriteU32(writer.View() + hookring::kHeaderSize, hookring::kDataCapacity);
    writer.Scribble(header);
    EXPECT_TRUE(platform::WaitForBlockedThreads(2, 5000)); // bridge and data thread
    hookring::WriteU32(&header[0], 0x7FFFFFFF);
    writer.Scribble(header);
    EXPECT_TRUE(platform::WaitForBlockedThreads(2, 5000));
    EXPECT_TRUE(notify.Delivered().empty());
    EXPECT_EQ(source.EnableCapture(false), 0);
}

} // namespace
