#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "devices/sources/hook_rec_in.h"
#include "devices/sources/hook_ring.h"
#include "platform/win/blocked.h"
#include "platform/win/named.h"
#include "platform/win/sync.h"
#include "tests/common/raw_shm.h"
#include "tests/common/testkit.h"
#include "tests/devices/hook/hook_writer.h"
#include "tests/devices/hook/ring_image.h"
#include "tests/devices/support/fake_notify.h"
#include "tests/devices/support/wait_until.h"

namespace {

using testkit::WaitExit;
using R = CWaveBufShareMemReader;

int SpawnWriter(const std::vector<std::string>& args) { return testkit::SpawnProgram(ZAVO_HOOK_WRITER, args); }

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

// Starts the writer program with a command that sets the ready event, and waits for it: its process ID, or -1.
int SpawnWriterUntilReady(const char* pCmd, int nId)
{
    HANDLE hReady = CreateEventA(nullptr, FALSE, FALSE, ReadyName().c_str());
    int pid = hReady ? SpawnWriter({pCmd, std::to_string(nId), ReadyName()}) : -1;
    if (pid > 0 && WaitForSingleObject(hReady, 10000) != WAIT_OBJECT_0) {
        kill(pid, SIGKILL);
        WaitExit(pid);
        pid = -1;
    }
    if (hReady) CloseHandle(hReady);
    return pid;
}

// A hook source switched on, with its communicate ID.
struct CRunningSource {
    devtest::CFakeNotify notify;
    CHookRecIn source;
    int32_t nId = -1;
    bool Start()
    {
        source.SetNotify(&notify);
        return source.EnableCapture(true) == 0 && source.GetCommunicateID(&nId) == 0;
    }
    // The writer opens the source's objects and writes a format and two 10 ms records: one frame more arrives.
    bool StreamOneFrame(hooktest::CHookWriter& writer)
    {
        const size_t nBefore = notify.Delivered().size();
        return writer.Open(nId) &&
               writer.WriteAndDrain(hookring::kTypeFormat, hooktest::FormatPayload(3, 2, 48000, 32)) &&
               writer.WriteAndDrain(hookring::kTypeAudio, hooktest::FloatAudioPayload(timeGetTime(), 0)) &&
               writer.WriteAndDrain(hookring::kTypeAudio, hooktest::FloatAudioPayload(timeGetTime(), 480)) &&
               WaitDelivered(notify, nBefore + 1);
    }
};

TEST(HookCrossProcess, WriterProcessStreamsAndSeesTheStop)
{
    devtest::CFakeNotify notify;
    CHookRecIn source;
    source.SetNotify(&notify);
    ASSERT_EQ(source.EnableCapture(true), 0);
    int32_t nId = 0;
    ASSERT_EQ(source.GetCommunicateID(&nId), 0);
    const int pid = SpawnWriter({"stream", std::to_string(nId)});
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
        const int pid = SpawnWriter({pCmd, std::to_string(nId), ReadyName()});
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
    // Held here as well, so that the peer's kill leaves a held mutex behind, not a fresh one.
    HANDLE hCreation = CreateMutexA(
        nullptr, FALSE,
        CWaveBufShareMemReader::ObjectName(CWaveBufShareMemReader::kCreationMutexName, nId).c_str());
    ASSERT_NE(hCreation, nullptr);
    HANDLE hReady = CreateEventA(nullptr, FALSE, FALSE, ReadyName().c_str());
    ASSERT_NE(hReady, nullptr);
    const int pid = SpawnWriter({"hold-creation", std::to_string(nId), ReadyName()});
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

// Another process cuts the mapping to nothing while the source reads it: no SIGBUS; the ring reads as empty with
// the lost line, the source stops with its end of stream and, started again, reads from new objects.
TEST(HookCrossProcess, MappingShrunkByAnotherProcessLeavesAnEmptySourceThatStartsAgain)
{
    testkit::CDebugOutputCapture debug;
    CRunningSource running;
    ASSERT_TRUE(running.Start());
    {
        hooktest::CHookWriter writer;
        ASSERT_TRUE(running.StreamOneFrame(writer));
        const std::string path =
            platform::kernel::SharedObjectPath(R::ObjectName(R::kMappingName, running.nId).c_str());
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int fd = shm_open(path.c_str(), O_RDWR, 0);
            _exit(fd >= 0 && ftruncate(fd, 0) == 0 ? 0 : 1);
        }
        ASSERT_EQ(WaitExit(pid), 0);
        writer.Write(hookring::kTypeAudio, hooktest::FloatAudioPayload(timeGetTime(), 960));
        writer.SignalData();
        EXPECT_TRUE(devtest::WaitUntil([&] { return debug.Joined().find("]: Shared Memory Lost!\n") != std::string::npos; },
                                       10000));
        ASSERT_EQ(running.source.EnableCapture(false), 0);
    }
    const auto stopped = running.notify.Delivered();
    ASSERT_EQ(stopped.size(), 2u);
    EXPECT_EQ(stopped.back().nFlags, 0x2u);
    ASSERT_TRUE(running.Start());
    hooktest::CHookWriter writer;
    EXPECT_TRUE(running.StreamOneFrame(writer));
    EXPECT_EQ(running.source.EnableCapture(false), 0);
}

// An engine killed while its ring held records leaves the objects of its communicate ID behind; a later engine
// that draws the same ID gets them fresh, as new kernel objects, and reads none of the dead engine's records.
TEST(HookCrossProcess, ALaterEngineOfTheSameIdReadsNothingOfAKilledOne)
{
    const int nId = 1 + static_cast<int>(getpid() % 60000);
    const int pid = SpawnWriterUntilReady("engine-die", nId);
    ASSERT_GT(pid, 0);
    kill(pid, SIGKILL);
    EXPECT_EQ(WaitExit(pid), 128 + SIGKILL);
    CWaveIpcBridgeThread engine;
    ASSERT_EQ(engine.Init(nId), 0);
    hooktest::CHookWriter writer;
    ASSERT_TRUE(writer.Open(nId));
    EXPECT_EQ(hookring::LoadPending(writer.View()), 0);
    EXPECT_TRUE(std::all_of(writer.View(), writer.View() + hookring::kHeaderSize + 256, [](uint8_t b) { return b == 0; }));
    // The first record the later engine takes is the one written for it.
    ASSERT_EQ(engine.Start(), 0);
    ASSERT_TRUE(writer.WriteAndDrain(hookring::kTypeVolume, {50, 0, 0, 0}));
    ASSERT_TRUE(devtest::WaitUntil([&] { return engine.Queue()->Count() == 1; }));
    EXPECT_EQ(engine.Queue()->Pop()->nKind, 2);
    engine.Stop();
    engine.Join();
}

// The ring mutex, held by another process, with its owner word or its whole header overwritten: the source starts,
// streams and stops without one ring wait timing out.
TEST(HookCrossProcess, DamagedRingMutexHeldByAnotherProcessCostsNoWait)
{
    struct Row {
        const char* pCase;
        long nAt;
        std::vector<uint8_t> bytes;
    } rows[] = {{"owner word", 64, std::vector<uint8_t>(8, 0xFF)}, {"header", 0, std::vector<uint8_t>(80, 0xA5)}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pCase);
        const int pid = SpawnWriterUntilReady("open-ring", 0);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(testkit::CRawSharedObject(R::kRingMutexName).Write(r.nAt, r.bytes));
        // On the real clock: a ring wait that times out takes 3 s, and one that legitimately waits for the writer
        // never comes near that, however loaded the machine.
        testkit::CDebugOutputCapture debug;
        {
            CRunningSource running;
            ASSERT_TRUE(running.Start());
            hooktest::CHookWriter writer;
            EXPECT_TRUE(running.StreamOneFrame(writer));
            EXPECT_EQ(running.source.EnableCapture(false), 0);
        }
        EXPECT_EQ(testkit::CountOf(debug.Joined(), "Wait Timeout!"), 0u);
        kill(pid, SIGKILL);
        WaitExit(pid);
    }
}

} // namespace
